// The window body of a signed-in session: the alert notifier, the router with the shell and its
// pages, and the pairing prompt over every page. A script of its own, so the sign-in screen never
// loads it.
import { useState } from "react";
import { RouterProvider } from "react-router";

import { PairingPrompt } from "../pages/connections/prompt";
import { AlertNotifier } from "./notifier";
import { create_router } from "./router";

export function SignedIn() {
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
