// The one query client. Retries only what the program marks retryable (three tries in all), and
// treats an UNAUTHENTICATED failure anywhere as the end of the session: the account status turns
// signed out, which brings the sign-in screen back, and no other account's data stays cached.
import { QueryCache, QueryClient } from "@tanstack/react-query";

import { SIGNED_OUT } from "../commands";
import { CommandError } from "../ipc";
import { keys } from "./query_keys";

export const MAX_TRIES = 3;

export function should_retry(failureCount: number, error: unknown): boolean {
  return error instanceof CommandError && error.detail.retryable && failureCount < MAX_TRIES - 1;
}

const is_auth_key = (key: readonly unknown[]) => key.length === 1 && key[0] === keys.auth[0];

export function create_query_client(
  options: { retryDelay?: number | ((attempt: number) => number) } = {},
): QueryClient {
  const client: QueryClient = new QueryClient({
    queryCache: new QueryCache({
      onError: (error) => {
        if (!(error instanceof CommandError) || error.code !== "UNAUTHENTICATED") return;
        client.setQueryData(keys.auth, SIGNED_OUT);
        client.removeQueries({ predicate: (query) => !is_auth_key(query.queryKey) });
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
  return client;
}
