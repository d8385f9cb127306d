// The window body: a spinner while the account status is unknown, the sign-in screen while
// nobody is signed in, the shell with its router once someone is. The sign-in screen (handed in
// by the route table, frame/screens.tsx) and the signed-in shell are scripts of their own, loaded
// when first shown (the spinner stands in for the few milliseconds that takes).
import { Suspense, useRef } from "react";

import { Button } from "../ui/button";
import { InlineError } from "../ui/feedback";
import { use_auth_status } from "./auth";
import { error_text } from "../ui/base/error_text";
import { lazy_screen } from "./lazy_screen";
import { Pending } from "./pending";
import { ScreenFailed } from "./screen_failed";
import { use_screens } from "./screens";

const signed_in = lazy_screen(() => import("./signed_in").then((m) => m.SignedIn));
const SignedIn = signed_in.Component;
export const preload_signed_in = signed_in.preload;

export function Body() {
  const auth = use_auth_status();
  const { SignIn } = use_screens();
  // While the user tries again after a failed read, the query has no error to show (a new fetch
  // clears it); the sentence stays up with its button busy instead of giving way to the spinner.
  const failure = useRef<unknown>(null);
  if (auth.error !== null) failure.current = auth.error;
  else if (auth.data !== undefined) failure.current = null;
  const shown = auth.error ?? (auth.isFetching ? failure.current : null);

  if (auth.data !== undefined) {
    return (
      <ScreenFailed>
        <Suspense fallback={<Pending />}>
          <div className="lm-body">{auth.data.signedIn ? <SignedIn /> : <SignIn />}</div>
        </Suspense>
      </ScreenFailed>
    );
  }
  if (shown !== null) {
    return (
      <div className="lm-body lm-body--centred">
        <div className="lm-stack">
          <InlineError>{error_text(shown)}</InlineError>
          <Button loading={auth.isFetching} onClick={() => void auth.refetch()}>
            Try again
          </Button>
        </div>
      </div>
    );
  }
  return <Pending />;
}
