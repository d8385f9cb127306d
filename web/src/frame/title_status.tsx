// The title bar's parts that read the program and the service: the update button, and the status
// pills while someone is signed in. They come with the session's script.
import { useQuery } from "@tanstack/react-query";
import { lazy, Suspense } from "react";

import { commands } from "../commands";
import { use_auth_status } from "./auth";
import { keys } from "./query_keys";

// The status pills read the service, so they come with the signed-in session's scripts.
const StatusList = lazy(() => import("./status_list").then((m) => ({ default: m.StatusList })));

const SIX_HOURS = 6 * 3600 * 1000;

function UpdateButton() {
  const update = useQuery({
    queryKey: keys.update,
    queryFn: commands.updateCheck,
    staleTime: SIX_HOURS,
    refetchInterval: SIX_HOURS,
    retry: false,
  });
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
