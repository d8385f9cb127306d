// The window body of a signed-in session: the alert notifier, the router with the shell and its
// pages, and what stands over every page (the pairing prompt). A script of its own, so the
// sign-in screen never loads it.
import { Suspense, useState } from "react";
import { RouterProvider } from "react-router";

import { AlertNotifier } from "./notifier";
import { create_router } from "./router";
import { use_screens } from "./screens";

export function SignedIn() {
  const { OverPages, page } = use_screens();
  // A fresh router per session: signing out and in again starts at the overview.
  const [router] = useState(() => create_router(page));
  return (
    <>
      <AlertNotifier />
      <RouterProvider router={router} />
      {/* Nothing stands in while its script arrives: it has nothing to show until a browser asks. */}
      <Suspense fallback={null}>
        <OverPages />
      </Suspense>
    </>
  );
}
