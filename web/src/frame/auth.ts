import { type QueryClient, useQuery } from "@tanstack/react-query";

import { SIGNED_OUT } from "../commands";
import { read_auth_status } from "./first_reads";
import { keys } from "./query_keys";

export const is_auth_key = (key: readonly unknown[]) => key.length === 1 && key[0] === keys.auth[0];

const is_settings_key = (key: readonly unknown[]) => key.length === 1 && key[0] === keys.settings[0];

// Back to the sign-in screen: the account status reads signed out and nothing of the account
// that was signed in stays cached. The program's settings are not the account's: they stay, and
// are read again, because clearing this computer resets them (the size and motion appliers
// watch them for the whole run). The one way every part of the interface signs out.
export function reset_to_signed_out(client: QueryClient): void {
  client.setQueryData(keys.auth, SIGNED_OUT);
  client.removeQueries({
    predicate: (query) => !is_auth_key(query.queryKey) && !is_settings_key(query.queryKey),
  });
  void client.invalidateQueries({ queryKey: keys.settings, exact: true });
}

// The account status decides between the sign-in screen and the shell. It changes only through
// the account commands and the session-ended hook, never by going stale. A read that failed (the
// keyring locked or missing) is read again only when the user asks: a part of the window that
// mounts later (the title bar's) takes the failure as it stands instead of asking the keyring
// again, which would put the spinner back over the sentence while it does.
export function use_auth_status() {
  return useQuery({ queryKey: keys.auth, queryFn: read_auth_status, staleTime: Infinity, retryOnMount: false });
}
