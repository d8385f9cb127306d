// The latest scan, shared by the title bar and the pages. It is polled only while one runs.
import { type QueryClient, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef } from "react";

import { call_route_ui } from "../contract/call";
import type { Scan } from "../contract/records";
import { routes } from "../contract/routes";
import { scan_running } from "../ui/scan_control";
import { keys } from "./query_keys";

export const SCAN_POLL_MS = 1500;

const fetch_latest = () => call_route_ui(routes["scans.latest"]);

export function use_latest_scan() {
  return useQuery({
    queryKey: keys.scan,
    queryFn: fetch_latest,
    refetchInterval: (query) => (scan_running(query.state.data?.scan) ? SCAN_POLL_MS : false),
  });
}

// A finished scan changes the graph and adds a snapshot; those caches are refreshed once, when
// the status is seen to turn, not on every later read of a finished scan.
export function use_scan_finished_refresh(scan: Scan | null | undefined) {
  const client = useQueryClient();
  const previous = useRef<string | undefined>(undefined);
  const status = scan?.status;
  useEffect(() => {
    const before = previous.current;
    previous.current = status;
    if (before === undefined || before === status) return;
    if (status === "completed" || status === "failed") {
      void client.invalidateQueries({ queryKey: keys.graph });
      void client.invalidateQueries({ queryKey: keys.snapshots });
    }
  }, [client, status]);
}

// Starts the first scan when there is none yet. Answers whether one was started; a failure only
// means that none was.
export async function ensure_first_scan(client: QueryClient): Promise<boolean> {
  try {
    const latest = await client.fetchQuery({ queryKey: keys.scan, queryFn: fetch_latest });
    if (latest.scan !== null) return false;
    const scan = await call_route_ui(routes["scans.start"]);
    client.setQueryData(keys.scan, { scan });
    return true;
  } catch {
    return false;
  }
}
