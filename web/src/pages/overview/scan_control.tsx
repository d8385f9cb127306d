// Starts a scan and says when the last one finished. Shared by every page that offers a scan.
import { useMutation, useQueryClient } from "@tanstack/react-query";

import { call_route_ui } from "../../contract/call";
import { routes } from "../../contract/routes";
import { error_text } from "../../frame/error_text";
import { format_date_time } from "../../frame/format";
import { useLatestScan } from "../../frame/latest_scan";
import { keys } from "../../frame/query_keys";
import { Button, InlineError } from "../../ui";
import { texts } from "./texts";
import { use_now } from "./use_now";
import { scan_control_state } from "./view_model";

export function ScanControl({ variant = "secondary" }: { variant?: "primary" | "secondary" }) {
  const client = useQueryClient();
  const scan = useLatestScan().data?.scan;
  const start = useMutation({
    mutationFn: () => call_route_ui(routes["scans.start"]),
    // The cached latest scan is what polls, so the new one is followed from here on.
    onSuccess: (started) => client.setQueryData(keys.scan, { scan: started }),
  });
  const now = use_now(30_000);
  const state = scan_control_state(scan, start.isPending, now);
  const finished = state.finishedAt === null ? undefined : format_date_time(new Date(state.finishedAt).toISOString());
  return (
    <div className="lm-scan-control">
      <div className="lm-row">
        <Button variant={variant} loading={state.busy} onClick={() => start.mutate()}>
          {state.label}
        </Button>
        <span className="lm-muted" title={finished}>
          {state.note}
        </span>
      </div>
      {start.isError && <InlineError>{error_text(start.error)}</InlineError>}
      {state.failed && <InlineError>{texts.scanFailed}</InlineError>}
    </div>
  );
}
