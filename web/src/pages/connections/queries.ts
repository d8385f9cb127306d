// The queries the Connections page and the pairing prompt share, one definition per key.
import { call_route_ui } from "../../contract/call";
import { routes } from "../../contract/routes";
import { keys } from "../../frame/query_keys";
import { calls } from "./calls";

export const connections_query = {
  queryKey: keys.connections,
  queryFn: () => call_route_ui(routes["connections.list"]),
};

export const bridge_status_query = { queryKey: keys.bridgeStatus, queryFn: calls.bridgeStatus };

export const installed_browsers_query = {
  queryKey: keys.installedBrowsers,
  queryFn: calls.installedBrowsers,
  staleTime: Number.POSITIVE_INFINITY,
};

export const extension_folder_query = {
  queryKey: keys.extensionFolder,
  queryFn: calls.extensionFolder,
  staleTime: Number.POSITIVE_INFINITY,
};

export const local_mail_query = { queryKey: keys.localMail, queryFn: calls.mailLocal };

export const findings_query = {
  queryKey: keys.findings,
  queryFn: () => call_route_ui(routes["connections.findings.list"], { query: {} }),
};
