// The title bar's parts that read the program and the service: the update button, and the status
// pills while someone is signed in. They come with the session's script.
import { lazy, Suspense } from "react";

import { use_auth_status } from "./auth";
import { use_update_status } from "./update";

// The status pills read the service, so they come with the signed-in session's scripts.
const StatusList = lazy(() => import("./status_list").then((m) => ({ default: m.StatusList })));

function UpdateButton() {
  const update = use_update_status();
  if (update.data?.state !== "available") return null;
  return (
    <a className="lm-title-bar__update lm-button lm-button--primary lm-button--small" href="#/settings?tab=app">
      Update to {update.data.version}
    </a>
  );
}

export function TitleStatus() {
  const auth = use_auth_status().data;
  return (
    <>
      <UpdateButton />
      {auth?.signedIn === true && (
        <Suspense fallback={null}>
          <StatusList />
        </Suspense>
      )}
    </>
  );
}
