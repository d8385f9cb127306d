// The program's update check, shared by the title bar's button and the settings' This app tab:
// one query, asked again every six hours.
import { useQuery } from "@tanstack/react-query";

import { commands } from "../commands";
import { keys } from "./query_keys";

const SIX_HOURS = 6 * 3600 * 1000;

export function use_update_status() {
  return useQuery({
    queryKey: keys.update,
    queryFn: commands.updateCheck,
    staleTime: SIX_HOURS,
    refetchInterval: SIX_HOURS,
    retry: false,
  });
}
