// The window body: a spinner while the account status is unknown, the sign-in screen while
// nobody is signed in, the shell with its router once someone is.
import { useEffect, useState } from "react";
import { RouterProvider } from "react-router";

import { commands } from "../commands";
import { PairingPrompt } from "../pages/connections";
import { SignIn } from "../signin/sign_in";
import { BrandMark, Button, InlineError } from "../ui";
import { use_auth_status } from "./auth";
import { error_text } from "../ui/base/error_text";
import { AlertNotifier } from "./notifier";
import { create_router } from "./router";

// The program shows the window once, on the first app_ready; later calls would only be noise.
let readySent = false;

function SignedIn() {
  // A fresh router per session: signing out and in again starts at the overview.
  const [router] = useState(create_router);
  return (
    <>
      <AlertNotifier />
      <RouterProvider router={router} />
      <PairingPrompt />
    </>
  );
}

export function Body() {
  const auth = use_auth_status();
  useEffect(() => {
    if (readySent) return;
    readySent = true;
    void commands.appReady().catch(() => undefined);
  }, []);

  if (auth.data !== undefined) {
    return <div className="lm-body">{auth.data.signedIn ? <SignedIn /> : <SignIn />}</div>;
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
  return (
    <div className="lm-body lm-body--centred" aria-busy="true">
      <BrandMark size={40} spinning />
    </div>
  );
}
