// What the pairing prompt decides before it draws anything: which request, if any, it shows. Apart
// from the page's view model so the shell carries only this much until a browser asks to pair.
import type { PairRequest } from "./calls";

// A "bridge://pair-request" payload, or null unless it carries the three texts the prompt needs.
export function pair_request(payload: unknown): PairRequest | null {
  if (payload === null || typeof payload !== "object") return null;
  const { requestId, browser, extensionVersion } = payload as Record<string, unknown>;
  if (typeof requestId !== "string" || typeof browser !== "string" || typeof extensionVersion !== "string") {
    return null;
  }
  return { requestId, browser, extensionVersion };
}

// The request the prompt shows: the last one announced by event, else the one the bridge reports
// pending; never one that was answered or closed here.
export function shown_request(
  announced: PairRequest | null,
  pending: PairRequest | null,
  settled: ReadonlySet<string>,
): PairRequest | null {
  const request = announced ?? pending;
  return request === null || settled.has(request.requestId) ? null : request;
}
