// The setup hub with its reads: connections, verified accounts, two-step sign-in and the latest
// scan, and the scan control for its scan step.
import { useQuery } from "@tanstack/react-query";

import { call_route_ui } from "../contract/call";
import { routes } from "../contract/routes";
import { SetupHubView } from "../ui/setup_hub";
import { use_latest_scan } from "./latest_scan";
import { keys } from "./query_keys";
import { ScanControl } from "./scan_control";

export function SetupHub({ level = 1 }: { level?: 1 | 2 }) {
  const connections = useQuery({ queryKey: keys.connections, queryFn: () => call_route_ui(routes["connections.list"]) });
  const accounts = useQuery({ queryKey: keys.accounts, queryFn: () => call_route_ui(routes["accounts.list"]) });
  const twoFactor = useQuery({ queryKey: keys.twoFactor, queryFn: () => call_route_ui(routes["auth.2fa.status"]) });
  const scan = use_latest_scan();
  return (
    <SetupHubView
      level={level}
      reads={{ connections, accounts, twoFactor, scan }}
      scanControl={(next) => <ScanControl variant={next ? "primary" : "secondary"} />}
    />
  );
}
