// The window: the title bar and the body. The first script draws them with the spinner in the
// body and has the window shown; the session's part (the query cache, the account status and the
// screen it decides, the settings applied to the document) is a script of its own, fetched at once.
import { lazy, Suspense, useLayoutEffect } from "react";

import { commands } from "../commands";
import { Pending } from "./pending";
import { ScreenFailed } from "./screen_failed";
import { TitleBar } from "./title_bar";

const SessionBody = lazy(() => import("./session").then((m) => ({ default: m.SessionBody })));

// The program shows the window once, on the first app_ready; later calls would only be noise.
// It is sent as soon as the first screen is in the document (a layout effect), not after the
// browser's first style and layout pass: WebKit paints nothing while the window is hidden, so the
// first frame, with that screen in it, is painted once the window is mapped either way.
let readySent = false;

export function App() {
  useLayoutEffect(() => {
    if (readySent) return;
    readySent = true;
    void commands.appReady().catch(() => undefined);
  }, []);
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
