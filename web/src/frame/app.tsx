// The window: the title bar and the body. The frame's script draws them with the spinner in the
// body, over the same first screen the document holds (index.html), with which the window was
// shown; the session's part (the query cache, the account status and the screen it decides, the
// settings applied to the document) is a script of its own, fetched at once.
import { Suspense } from "react";

import { lazy_screen } from "./lazy_screen";
import { Pending } from "./pending";
import { ScreenFailed } from "./screen_failed";
import { TitleBar } from "./title_bar";

const session_body = lazy_screen(() => import("./session").then((m) => m.SessionBody));
const SessionBody = session_body.Component;
export const preload_session = session_body.preload;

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
