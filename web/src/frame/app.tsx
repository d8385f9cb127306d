// The window: the title bar and the body. The frame's script draws them with the spinner in the
// body, over the same first screen the document holds (index.html), with which the window was
// shown; the session's part (the query cache, the account status and the screen it decides, the
// settings applied to the document) is a script of its own, fetched at once.
import { lazy, Suspense } from "react";

import { Pending } from "./pending";
import { ScreenFailed } from "./screen_failed";
import { TitleBar } from "./title_bar";

const SessionBody = lazy(() => import("./session").then((m) => ({ default: m.SessionBody })));

export function App() {
  return (
    <div className="lm-window">
      <TitleBar />
      <ScreenFailed>
        <Suspense fallback={<Pending />}>
          <SessionBody />
        </Suspense>
      </ScreenFailed>
    </div>
  );
}
