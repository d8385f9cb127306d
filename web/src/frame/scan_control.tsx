// The scan control wired to the service: the cached latest scan, and a start whose reply becomes
// that cache entry, which then polls until the scan ends.
import { useMutation, useQueryClient } from "@tanstack/react-query";

import { call_route_ui } from "../contract/call";
import { routes } from "../contract/routes";
import { ScanControlView } from "../ui/scan_control";
import { use_now } from "../ui/use_now";
import { use_latest_scan } from "./latest_scan";
import { keys } from "./query_keys";

export function ScanControl({ variant = "secondary" }: { variant?: "primary" | "secondary" }) {
  const client = useQueryClient();
  const scan = use_latest_scan().data?.scan;
  const start = useMutation({
    mutationFn: () => call_route_ui(routes["scans.start"]),
    onSuccess: (started) => client.setQueryData(keys.scan, { scan: started }),
  });
  const now = use_now(30_000);
  return (
    <ScanControlView
      scan={scan}
      starting={start.isPending}
      startError={start.isError ? start.error : null}
      onStart={() => start.mutate()}
      now={now}
      variant={variant}
    />
  );
}
