import { useQuery } from "@tanstack/react-query";

import { commands } from "../commands";
import { keys } from "./query_keys";

// The account status decides between the sign-in screen and the shell. It changes only through
// the account commands and the session-ended hook, never by going stale.
export function use_auth_status() {
  return useQuery({ queryKey: keys.auth, queryFn: commands.authStatus, staleTime: Infinity });
}
