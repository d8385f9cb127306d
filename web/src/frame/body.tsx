// The window body: a spinner while the account status is unknown, the sign-in screen while
// nobody is signed in, the shell with its router once someone is. The sign-in screen and the
// signed-in shell are scripts of their own, loaded when first shown (the spinner stands in for
// the few milliseconds that takes).
import { Component, lazy, type ReactNode, Suspense, useLayoutEffect } from "react";

import { commands } from "../commands";
import { BrandMark } from "../ui/brand_mark";
import { Button } from "../ui/button";
import { InlineError } from "../ui/feedback";
import { use_auth_status } from "./auth";
import { error_text } from "../ui/base/error_text";

const SignIn = lazy(() => import("../signin/sign_in").then((m) => ({ default: m.SignIn })));
const SignedIn = lazy(() => import("./signed_in").then((m) => ({ default: m.SignedIn })));

// The program shows the window once, on the first app_ready; later calls would only be noise.
// It is sent as soon as the first screen is in the document (a layout effect), not after the
// browser's first style and layout pass: WebKit paints nothing while the window is hidden, so the
// first frame, with that screen in it, is painted once the window is mapped either way.
let readySent = false;

// A screen whose script could not be loaded (a damaged installation) says so instead of leaving
// the window empty.
class ScreenFailed extends Component<{ children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="lm-body lm-body--centred">
        <div className="lm-stack">
          <InlineError>{error_text(null)}</InlineError>
          <Button onClick={() => window.location.reload()}>Try again</Button>
        </div>
      </div>
    );
  }
}

function Pending() {
  return (
    <div className="lm-body lm-body--centred" aria-busy="true">
      <BrandMark size={40} spinning />
    </div>
  );
}

export function Body() {
  const auth = use_auth_status();
  useLayoutEffect(() => {
    if (readySent) return;
    readySent = true;
    void commands.appReady().catch(() => undefined);
  }, []);

  if (auth.data !== undefined) {
    return (
      <ScreenFailed>
        <Suspense fallback={<Pending />}>
          <div className="lm-body">{auth.data.signedIn ? <SignedIn /> : <SignIn />}</div>
        </Suspense>
      </ScreenFailed>
    );
  }
  if (auth.isError) {
    return (
      <div className="lm-body lm-body--centred">
        <div className="lm-stack">
          <InlineError>{error_text(auth.error)}</InlineError>
          <Button onClick={() => void auth.refetch()}>Try again</Button>
        </div>
      </div>
    );
  }
  return <Pending />;
}
