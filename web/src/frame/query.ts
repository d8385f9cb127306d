// The one query client. Retries only what the program marks retryable (three tries in all), and
// treats an UNAUTHENTICATED failure anywhere as the end of the session: the account status turns
// signed out, which brings the sign-in screen back, and no other account's data stays cached.
// A session that begins on the sign-in screen starts at the overview.
import { QueryCache, QueryClient } from "@tanstack/react-query";

import type { AuthStatus } from "../commands";
import { CommandError } from "../ipc";
import { is_auth_key, reset_to_signed_out } from "./auth";

export const MAX_TRIES = 3;

export function should_retry(failureCount: number, error: unknown): boolean {
  return error instanceof CommandError && error.detail.retryable && failureCount < MAX_TRIES - 1;
}

// The shell's router reads the page from the address when a session's shell is made, and the
// address still names the page the last session left. Only a sign-in in this document moves it:
// a document that opens signed in (a start, a reload) stays on the page it names.
function start_at_overview(): void {
  if (window.location.hash === "" || window.location.hash === "#/") return;
  window.history.replaceState(null, "", "#/");
}

export function create_query_client(
  options: { retryDelay?: number | ((attempt: number) => number) } = {},
): QueryClient {
  const client: QueryClient = new QueryClient({
    queryCache: new QueryCache({
      onError: (error) => {
        if (!(error instanceof CommandError) || error.code !== "UNAUTHENTICATED") return;
        reset_to_signed_out(client);
      },
    }),
    defaultOptions: {
      queries: {
        staleTime: 30_000,
        refetchOnWindowFocus: false,
        retry: should_retry,
        ...(options.retryDelay !== undefined ? { retryDelay: options.retryDelay } : {}),
      },
      mutations: { retry: false },
    },
  });
  let signedIn: boolean | undefined;
  // Cache listeners run as the status is written, before the shell of the new session renders.
  client.getQueryCache().subscribe((event) => {
    if (!is_auth_key(event.query.queryKey)) return;
    const status = event.query.state.data as AuthStatus | undefined;
    if (status === undefined || status.signedIn === signedIn) return;
    if (status.signedIn && signedIn === false) start_at_overview();
    signedIn = status.signedIn;
  });
  return client;
}
