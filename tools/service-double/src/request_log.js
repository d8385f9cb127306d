// The log of requests to the service routes (never of the control API), for tests only. It keeps
// token values: every token of the double is a throwaway.
const MAX_ENTRIES = 10000;

export class RequestLog {
    constructor() {
        this.entries = [];
        this.seq = 0;
    }

    clear() {
        this.entries = [];
    }

    add(entry) {
        this.seq += 1;
        const full = { seq: this.seq, ...entry };
        this.entries.push(full);
        if (this.entries.length > MAX_ENTRIES) this.entries.shift();
        return full;
    }

    list(filter = {}) {
        return this.entries.filter(
            (e) => (!filter.route || e.routeId === filter.route) && (!filter.path || e.path === filter.path),
        );
    }
}

export function bearerOf(authorization) {
    if (typeof authorization !== 'string') return null;
    const match = /^Bearer\s+(\S+)\s*$/i.exec(authorization);
    return match ? match[1] : null;
}

export function queryObject(searchParams) {
    const query = {};
    for (const [key, value] of searchParams) {
        if (key in query) query[key] = [].concat(query[key], value);
        else query[key] = value;
    }
    return query;
}
