// What replaces a page (or, at the root, the whole shell) that failed to render, and what an
// unknown address shows. The log gets only the kind of error: its message may carry user data.
import { useEffect } from "react";
import { useNavigate, useRouteError } from "react-router";

import { commands } from "../commands";
// The shared parts themselves, not the ui index: the index would bring every shared part (the graph
// canvas and its layout among them) into the signed-in shell's script.
import { Button } from "../ui/button";
import { EmptyState } from "../ui/feedback";

export function error_kind(error: unknown): string {
  return error instanceof Error ? error.name : "unknown";
}

// Both the root and its child render this element for the same error; log it once.
let lastLogged: unknown = Symbol("none");

export function PageError() {
  const error = useRouteError();
  const navigate = useNavigate();
  useEffect(() => {
    if (Object.is(lastLogged, error)) return;
    lastLogged = error;
    void commands.log("error", "ui.page_failed", { kind: error_kind(error) });
  }, [error]);
  return (
    <div className="lm-page lm-page-error">
      <EmptyState
        title="This page couldn’t be shown"
        description="Something on it didn’t load the way Lumarth expected. Your data is safe. Reload the page, or go back to the overview."
        action={
          <div className="lm-row">
            <Button variant="primary" onClick={() => window.location.reload()}>
              Reload
            </Button>
            <Button variant="ghost" onClick={() => void navigate("/")}>
              Go to overview
            </Button>
          </div>
        }
      />
    </div>
  );
}
