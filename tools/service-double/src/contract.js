// Loads contract/routes.json (the one source of the service routes) and matches requests to it.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const DEFAULT_ROUTES_FILE = resolve(
    dirname(fileURLToPath(import.meta.url)),
    '../../../contract/routes.json',
);

const METHODS = new Set(['GET', 'POST', 'PUT', 'PATCH', 'DELETE']);
const AUTH_KINDS = new Set(['none', 'access', 'refresh', 'browser', 'admin', 'integration']);
const SUCCESS_STATUSES = new Set([200, 201, 202, 204]);
const RATE_LIMITS = new Set([
    'default.anonymous',
    'default.authenticated',
    'auth.login',
    'auth.sensitive',
    'canary.name',
    'dns.auth',
]);
const ID_PATTERN = /^[a-z0-9-]+(\.[a-z0-9-]+)*$/;
const PARAM_PATTERN = /^:[A-Za-z][A-Za-z0-9]*$/;

function check(condition, message) {
    if (!condition) throw new Error(`routes.json: ${message}`);
}

// The service mounts three route lists of its own: the user and public routes, the relay
// integration routes and the staff console's routes (under /admin/).
export function routeList(route) {
    if (route.path.startsWith('/admin/')) return 'staff';
    if (route.integration !== null) return 'integration';
    return 'user';
}

export function validateRoutes(routes) {
    check(Array.isArray(routes), 'the top level must be an array');
    const ids = new Set();
    const pairs = new Set();
    for (const [index, route] of routes.entries()) {
        const where = `route #${index} (${route?.id})`;
        check(route && typeof route === 'object' && !Array.isArray(route), `${where} is not an object`);
        check(typeof route.id === 'string' && ID_PATTERN.test(route.id), `${where}: bad id`);
        check(!ids.has(route.id), `duplicate id ${route.id}`);
        ids.add(route.id);
        check(METHODS.has(route.method), `${where}: bad method ${route.method}`);
        check(typeof route.path === 'string' && route.path.startsWith('/'), `${where}: bad path`);
        for (const segment of route.path.split('/').slice(1)) {
            check(segment.length > 0, `${where}: empty path segment`);
            if (segment.startsWith(':')) check(PARAM_PATTERN.test(segment), `${where}: bad parameter ${segment}`);
        }
        check(AUTH_KINDS.has(route.auth), `${where}: bad auth ${route.auth}`);
        check(typeof route.uiCallable === 'boolean', `${where}: uiCallable must be a boolean`);
        check(SUCCESS_STATUSES.has(route.successStatus), `${where}: bad successStatus`);
        check(RATE_LIMITS.has(route.rateLimit), `${where}: bad rateLimit ${route.rateLimit}`);
        check(route.capability === null || typeof route.capability === 'string', `${where}: bad capability`);
        check(route.integration === null || typeof route.integration === 'string', `${where}: bad integration`);
        const pair = `${routeList(route)} ${route.method} ${route.path}`;
        check(!pairs.has(pair), `duplicate route ${route.method} ${route.path}`);
        pairs.add(pair);
    }
    return routes;
}

export class Contract {
    constructor(routes) {
        this.routes = validateRoutes(routes).map((route) => Object.freeze({ ...route }));
        this.byId = new Map(this.routes.map((route) => [route.id, route]));
        this.compiled = this.routes.map((route) => ({
            route,
            segments: route.path.split('/').slice(1),
        }));
    }

    static load(file = DEFAULT_ROUTES_FILE) {
        let text;
        try {
            text = readFileSync(file, 'utf8');
        } catch (error) {
            throw new Error(`cannot read ${file}: ${error.message}`);
        }
        let routes;
        try {
            routes = JSON.parse(text);
        } catch (error) {
            throw new Error(`routes.json is not JSON (${file}): ${error.message}`);
        }
        return new Contract(routes);
    }

    get(id) {
        return this.byId.get(id);
    }

    // Finds the route for a method and a raw path. Literal segments win over parameters, segment by
    // segment from the left, so DELETE /v1/aliases/forwarding is canary.forwarding.stop and not
    // canary.aliases.delete with id "forwarding". Answers { route, params } or null.
    match(method, rawPath) {
        const parts = rawPath.split('/').slice(1);
        let decoded;
        try {
            decoded = parts.map((part) => decodeURIComponent(part));
        } catch {
            return null;
        }
        let best = null;
        for (const { route, segments } of this.compiled) {
            if (route.method !== method || segments.length !== decoded.length) continue;
            const params = {};
            const rank = [];
            let ok = true;
            for (let i = 0; i < segments.length && ok; i += 1) {
                if (segments[i].startsWith(':')) {
                    if (decoded[i].length === 0) ok = false;
                    params[segments[i].slice(1)] = decoded[i];
                    rank.push(0);
                } else {
                    ok = segments[i] === decoded[i];
                    rank.push(1);
                }
            }
            if (ok && (best === null || compareRank(rank, best.rank) > 0)) best = { route, params, rank };
        }
        return best && { route: best.route, params: best.params };
    }
}

function compareRank(a, b) {
    for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return a[i] - b[i];
    return 0;
}
