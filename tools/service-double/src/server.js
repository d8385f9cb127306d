// The request pipeline of the double: control API, route matching, request log, queued faults,
// body parsing, access-token check, handler, reply.
import { setTimeout as sleep } from 'node:timers/promises';
import { handleControl } from './control.js';
import { FaultQueue, faultKind } from './faults.js';
import { buildHandlers } from './handlers/index.js';
import { longTexts } from './long_texts.js';
import { PROBLEM_CONTENT_TYPE, ProblemError, problem, problemBody } from './problem.js';
import { RequestLog, bearerOf, queryObject } from './request_log.js';
import { Store } from './state.js';

const MAX_BODY_BYTES = 2 * 1024 * 1024;
const JSON_CONTENT_TYPE = 'application/json; charset=utf-8';

// A handler's reply with a status other than the route's successStatus.
export class Reply {
    constructor(status, body, headers = {}) {
        this.status = status;
        this.body = body;
        this.headers = headers;
    }
}
export function reply(status, body, headers) {
    return new Reply(status, body, headers);
}

export class ServiceDouble {
    constructor({ contract, profile = 'default', verbose = false, clock } = {}) {
        this.contract = contract;
        this.profile = profile;
        this.verbose = verbose;
        this.store = new Store({ clock });
        this.faults = new FaultQueue();
        this.log = new RequestLog();
        this.handlers = buildHandlers(contract);
        this.requestCounter = 0;
        this.longTextLength = 0; // above 0: every reply's readable texts that long (long_texts.js)
        this.openResponses = new Set(); // drips in progress, ended on shutdown
    }

    reset() {
        this.store.reset();
        this.faults.clear();
        this.log.clear();
        this.longTextLength = 0;
    }

    listener() {
        return (req, res) => {
            this.handle(req, res).catch((error) => {
                process.stderr.write(`service-double: ${error.stack ?? error}\n`);
                if (!res.headersSent) sendProblem(res, problem('INTERNAL', { detail: 'double failure' }), null);
                else res.destroy();
            });
        };
    }

    async handle(req, res) {
        const requestId = `req-${++this.requestCounter}`;
        const url = new URL(req.url ?? '/', 'http://double.invalid');
        const raw = await readBody(req);

        if (url.pathname === '/__double' || url.pathname.startsWith('/__double/')) {
            return handleControl(this, req, res, url, raw);
        }

        const match = this.contract.match(req.method, url.pathname);
        const entry = this.log.add({
            at: new Date(this.store.now()).toISOString(),
            requestId,
            method: req.method,
            path: url.pathname,
            query: queryObject(url.searchParams),
            routeId: match?.route.id ?? null,
            params: match?.params ?? {},
            hasAuthorization: req.headers.authorization !== undefined,
            bearer: bearerOf(req.headers.authorization),
            userAgent: req.headers['user-agent'] ?? null,
            contentType: req.headers['content-type'] ?? null,
            headers: { ...req.headers },
            body: parseJsonOrNull(raw.text),
            rawBody: raw.text,
            status: null,
            fault: null,
        });
        res.on('finish', () => {
            entry.status = res.statusCode;
        });
        if (this.verbose) process.stderr.write(`service-double: ${req.method} ${req.url} -> ${entry.routeId}\n`);
        res.setHeader('X-Request-Id', requestId);
        res.setHeader('Cache-Control', 'no-store');

        if (!match) return sendProblem(res, problem('NOT_FOUND', { detail: `no route ${req.method} ${url.pathname}` }), requestId);

        const fault = this.faults.take(match.route.id);
        if (fault) {
            entry.fault = faultKind(fault);
            if (fault.delayMs) await sleep(fault.delayMs);
            if (this.applyFault(fault, req, res, requestId)) return;
        }

        try {
            if (raw.tooLarge) throw problem('PAYLOAD_TOO_LARGE');
            const body = parseRequestBody(req, raw.text);
            const ctx = {
                route: match.route,
                params: match.params,
                query: entry.query,
                body,
                store: this.store,
                double: this,
                requestId,
                userAgent: req.headers['user-agent'] ?? null,
                user: null,
                session: null,
            };
            if (match.route.auth === 'access') {
                const found = this.store.authenticate(entry.bearer ?? '');
                if (!found) throw problem('UNAUTHENTICATED');
                ctx.user = found.user;
                ctx.session = found.session;
            }
            const handler = this.handlers.get(match.route.id);
            if (!handler) {
                throw problem('NOT_IMPLEMENTED', { detail: `the service double does not serve ${match.route.id} yet` });
            }
            const result = await handler(ctx);
            const long = (body) => (this.longTextLength > 0 ? longTexts(body, this.longTextLength) : body);
            if (result instanceof Reply) return sendJson(res, result.status, long(result.body), result.headers);
            return sendJson(res, match.route.successStatus, long(result));
        } catch (error) {
            if (error instanceof ProblemError) return sendProblem(res, error, requestId);
            throw error;
        }
    }

    // Answers true when the fault produced the whole reply.
    applyFault(fault, req, res, requestId) {
        const kind = faultKind(fault);
        if (kind === 'delay') return false;
        if (kind === 'drop') {
            req.socket.destroy();
            return true;
        }
        const status = fault.status ?? 200;
        const headers = { ...(fault.headers ?? {}) };
        if (kind === 'drip') {
            res.writeHead(status, { 'Content-Type': fault.contentType ?? JSON_CONTENT_TYPE, ...headers });
            res.flushHeaders();
            const timer = setInterval(() => res.write(' '), fault.dripIntervalMs ?? 100);
            this.openResponses.add(res);
            res.on('close', () => {
                clearInterval(timer);
                this.openResponses.delete(res);
            });
            return true;
        }
        let body;
        let contentType = fault.contentType;
        if (fault.code !== undefined) {
            const error = problem(fault.code, {
                status: fault.status,
                retryable: fault.retryable,
                retryAfterSeconds: fault.retryAfterSeconds,
                issues: fault.issues,
            });
            body = JSON.stringify(problemBody(error, requestId));
            contentType ??= PROBLEM_CONTENT_TYPE;
            return this.writeFaultReply(req, res, kind, error.status, headers, contentType, body);
        }
        if (fault.body === undefined) body = kind === 'truncate' ? '{"partial":true,"items":[' : '';
        else if (typeof fault.body === 'string') body = fault.body;
        else body = JSON.stringify(fault.body);
        if (body.length > 0) contentType ??= JSON_CONTENT_TYPE;
        return this.writeFaultReply(req, res, kind, status, headers, contentType, body);
    }

    writeFaultReply(req, res, kind, status, headers, contentType, body) {
        const bytes = Buffer.from(body, 'utf8');
        if (kind === 'truncate') {
            // Written on the socket itself: the HTTP layer would refuse a body shorter than declared.
            const lines = [`HTTP/1.1 ${status} Fault`, `Content-Length: ${bytes.length + 1000}`, 'Connection: close'];
            if (contentType) lines.push(`Content-Type: ${contentType}`);
            for (const [name, value] of Object.entries(headers)) lines.push(`${name}: ${value}`);
            const socket = req.socket;
            socket.write(`${lines.join('\r\n')}\r\n\r\n`);
            socket.write(bytes);
            socket.end();
            setTimeout(() => socket.destroy(), 200).unref();
            return true;
        }
        if (contentType && status !== 204 && status !== 304) headers['Content-Type'] = contentType;
        if (status === 204 || status === 304) {
            res.writeHead(status, headers);
            res.end();
        } else {
            headers['Content-Length'] = bytes.length;
            res.writeHead(status, headers);
            res.end(bytes);
        }
        return true;
    }

    shutdown() {
        for (const res of this.openResponses) res.destroy();
    }
}

function readBody(req) {
    return new Promise((resolve, reject) => {
        const chunks = [];
        let size = 0;
        let tooLarge = false;
        req.on('data', (chunk) => {
            size += chunk.length;
            if (size > MAX_BODY_BYTES) tooLarge = true;
            else chunks.push(chunk);
        });
        req.on('end', () => resolve({ text: Buffer.concat(chunks).toString('utf8'), size, tooLarge }));
        req.on('error', reject);
    });
}

function parseJsonOrNull(text) {
    if (!text) return null;
    try {
        return JSON.parse(text);
    } catch {
        return null;
    }
}

// The JSON body of a request: undefined when there is none; a body needs a JSON content type.
function parseRequestBody(req, text) {
    if (text.length === 0) return undefined;
    const type = (req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
    if (type !== 'application/json' && !type.endsWith('+json')) throw problem('UNSUPPORTED_MEDIA_TYPE');
    try {
        return JSON.parse(text);
    } catch {
        throw problem('MALFORMED_REQUEST', { detail: 'the body is not JSON' });
    }
}

export function sendJson(res, status, body, headers = {}) {
    if (status === 204 || body === undefined) {
        res.writeHead(status, headers);
        res.end();
        return;
    }
    const text = JSON.stringify(body);
    res.writeHead(status, {
        'Content-Type': JSON_CONTENT_TYPE,
        'Content-Length': Buffer.byteLength(text),
        ...headers,
    });
    res.end(text);
}

export function sendProblem(res, error, requestId) {
    const text = JSON.stringify(problemBody(error, requestId));
    const headers = { 'Content-Type': PROBLEM_CONTENT_TYPE, 'Content-Length': Buffer.byteLength(text) };
    if (error.retryAfterSeconds !== undefined && error.retryAfterSeconds !== null) {
        headers['Retry-After'] = String(error.retryAfterSeconds);
    }
    if (error.code === 'UNAUTHENTICATED') headers['WWW-Authenticate'] = 'Bearer';
    res.writeHead(error.status, headers);
    res.end(text);
}
