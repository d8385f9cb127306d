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
//   bodyRepeat       {head?, unit, count, tail?}: the reply body head + unit × count + tail, sent
//                    as it is; for replies too large to queue through the control API (a
//                    control body stops at 2 MiB), such as "[" + "[]," × 10 000 000 + "[]]"
//   contentType      the reply's content type (default: JSON; a Problem: application/problem+json)
//   headers          further reply headers
//   times            how many requests the fault applies to
import { SERVICE_CODES } from './problem.js';

const KNOWN = new Set([
    'delayMs', 'drop', 'drip', 'dripIntervalMs', 'truncate', 'status', 'code', 'retryable',
    'retryAfterSeconds', 'issues', 'body', 'bodyRepeat', 'contentType', 'headers', 'times',
]);

// The largest body bodyRepeat may build: above the client's reply cap (32 MiB), within reason.
const MAX_REPEAT_BYTES = 64 * 1024 * 1024;

function validateRepeat(repeat) {
    if (repeat === null || typeof repeat !== 'object' || Array.isArray(repeat)) return 'bodyRepeat must be an object';
    for (const key of Object.keys(repeat)) {
        if (!['head', 'unit', 'count', 'tail'].includes(key)) return `unknown bodyRepeat member ${key}`;
    }
    for (const key of ['head', 'tail']) {
        if (repeat[key] !== undefined && typeof repeat[key] !== 'string') return `bodyRepeat.${key} must be a string`;
    }
    if (typeof repeat.unit !== 'string' || repeat.unit.length === 0) return 'bodyRepeat.unit must be a non-empty string';
    if (!Number.isInteger(repeat.count) || repeat.count < 0) return 'bodyRepeat.count must be a non-negative integer';
    const bytes = Buffer.byteLength(repeat.head ?? '') + Buffer.byteLength(repeat.unit) * repeat.count +
        Buffer.byteLength(repeat.tail ?? '');
    if (bytes > MAX_REPEAT_BYTES) return `bodyRepeat makes ${bytes} bytes; at most ${MAX_REPEAT_BYTES}`;
    return null;
}

// The fault as the server applies it: a bodyRepeat becomes the body it describes.
function expand(fault) {
    if (fault.bodyRepeat === undefined) return fault;
    const { bodyRepeat, ...rest } = fault;
    const { head = '', unit, count, tail = '' } = bodyRepeat;
    return { ...rest, body: head + unit.repeat(count) + tail };
}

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
    if (fault.bodyRepeat !== undefined) {
        if (fault.body !== undefined || fault.code !== undefined) return 'bodyRepeat goes without body and code';
        const problem = validateRepeat(fault.bodyRepeat);
        if (problem) return problem;
    }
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
        // Listed as queued (a repeated body stays short); applied expanded.
        queue.push({ fault: expand(fault), shown: fault, left: fault.times ?? 1 });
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
            [...this.queues.entries()].map(([id, q]) => [id, q.map((e) => ({ ...e.shown, left: e.left }))]),
        );
    }
}

export function faultKind(fault) {
    if (fault.drop) return 'drop';
    if (fault.drip) return 'drip';
    if (fault.truncate) return 'truncate';
    if (fault.status !== undefined || fault.code !== undefined || fault.body !== undefined ||
        fault.bodyRepeat !== undefined) return 'reply';
    return 'delay';
}
