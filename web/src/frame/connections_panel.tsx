// The connections panel with its reads: the connections, the mail findings and the providers
// (which say how many platforms verify in the browser).
import { useQuery } from "@tanstack/react-query";

import { call_route_ui } from "../contract/call";
import { routes } from "../contract/routes";
import { ConnectionsPanelView } from "../ui/connections_panel";
import { keys } from "./query_keys";

export function ConnectionsPanel() {
  const connections = useQuery({
    queryKey: keys.connections,
    queryFn: () => call_route_ui(routes["connections.list"]),
  });
  const findings = useQuery({
    queryKey: keys.findings,
    queryFn: () => call_route_ui(routes["connections.findings.list"], { query: {} }),
  });
  const providers = useQuery({
    queryKey: keys.providers,
    queryFn: () => call_route_ui(routes["accounts.providers"]),
    staleTime: Infinity,
  });
  return <ConnectionsPanelView connections={connections} findings={findings} providers={providers} />;
}
