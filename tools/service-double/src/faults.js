// Queued faults, per route id. Each queued fault applies to the next `times` (default 1) requests
// of its route, in the order queued; then it is gone.
//
// A fault (all members optional, at most one of drop/drip/truncate):
//   delayMs          wait this long first; with nothing else, the request is then served normally
//   drop             close the connection without any reply
//   drip             send the status line and headers, then one byte every dripIntervalMs (100)
//                    for ever (until the client goes away)
//   truncate         send a Content-Length larger than the body that follows, then close
//   status           the reply status
//   code             answer a Problem with this code (status from the service's code table
//                    unless `status` is given; `retryable`, `retryAfterSeconds`, `issues` as given)
//   body             the reply body: a JSON value is serialised, a string is sent as it is
//   contentType      the reply's content type (default: JSON; a Problem: application/problem+json)
//   headers          further reply headers
//   times            how many requests the fault applies to
import { SERVICE_CODES } from './problem.js';

const KNOWN = new Set([
    'delayMs', 'drop', 'drip', 'dripIntervalMs', 'truncate', 'status', 'code', 'retryable',
    'retryAfterSeconds', 'issues', 'body', 'contentType', 'headers', 'times',
]);

export function validateFault(fault) {
    if (fault === null || typeof fault !== 'object' || Array.isArray(fault)) return 'a fault is a JSON object';
    for (const key of Object.keys(fault)) if (!KNOWN.has(key)) return `unknown fault member ${key}`;
    const modes = ['drop', 'drip', 'truncate'].filter((k) => fault[k] === true);
    if (modes.length > 1) return 'at most one of drop, drip and truncate';
    if (fault.status !== undefined && !(Number.isInteger(fault.status) && fault.status >= 100 && fault.status <= 599)) {
        return 'status must be an integer from 100 to 599';
    }
    if (fault.code !== undefined && typeof fault.code !== 'string') return 'code must be a string';
    if (fault.code !== undefined && fault.status === undefined && !SERVICE_CODES[fault.code]) {
        return `code ${fault.code} has no known status; give status too`;
    }
    for (const key of ['delayMs', 'dripIntervalMs', 'times']) {
        if (fault[key] !== undefined && !(Number.isInteger(fault[key]) && fault[key] >= 0)) return `${key} must be a non-negative integer`;
    }
    if (fault.times === 0) return 'times must be at least 1';
    if (fault.headers !== undefined && (typeof fault.headers !== 'object' || fault.headers === null)) return 'headers must be an object';
    if (fault.contentType !== undefined && typeof fault.contentType !== 'string') return 'contentType must be a string';
    return null;
}

export class FaultQueue {
    constructor() {
        this.queues = new Map();
    }

    clear() {
        this.queues.clear();
    }

    add(routeId, fault) {
        const queue = this.queues.get(routeId) ?? [];
        queue.push({ fault, left: fault.times ?? 1 });
        this.queues.set(routeId, queue);
        return queue.length;
    }

    // The fault for this request of the route, or null; counts the use.
    take(routeId) {
        const queue = this.queues.get(routeId);
        if (!queue || queue.length === 0) return null;
        const head = queue[0];
        head.left -= 1;
        if (head.left <= 0) queue.shift();
        if (queue.length === 0) this.queues.delete(routeId);
        return head.fault;
    }

    list() {
        return Object.fromEntries(
            [...this.queues.entries()].map(([id, q]) => [id, q.map((e) => ({ ...e.fault, left: e.left }))]),
        );
    }
}

export function faultKind(fault) {
    if (fault.drop) return 'drop';
    if (fault.drip) return 'drip';
    if (fault.truncate) return 'truncate';
    if (fault.status !== undefined || fault.code !== undefined || fault.body !== undefined) return 'reply';
    return 'delay';
}
