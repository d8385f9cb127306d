// Zedove addresses, their forwarding and inbox, and tripwires (links and files that report when
// they are opened).
//
//   canary.aliases.list      {aliases, domain, limit, named: {used, limit}, receiving, forwarding}
//   canary.aliases.create    201 Alias; 409 LIMIT_REACHED (addresses, or own names for a named
//                            one); 409 CONFLICT for a reserved or taken name; 400 VALIDATION_FAILED
//   canary.names.check       {available, reason: null | "invalid" | "reserved" | "taken"}
//   canary.aliases.update    Alias ({forward} or {status} or {label, serviceDomain}); 404
//   canary.aliases.delete    204; 404. A named address's name stays reserved for its owner.
//   canary.aliases.events    {events: [{id, kind, senderDomain, occurredAt}]}, newest first; 404
//   canary.forwarding.start  Forwarding; a six-digit code is pending (see the control call);
//                            429 RATE_LIMITED from the fourth code within the hour
//   canary.forwarding.confirm Forwarding (verified); 400 CHALLENGE_INVALID for a wrong or absent
//                            code; 400 VALIDATION_FAILED for a code that is not six digits
//   canary.forwarding.stop   Forwarding (not verified); every address stops forwarding
//   canary.messages.list     {messages: [AliasMessage]}, newest first; ?aliasId= narrows to one
//   canary.messages.get      AliasMessage plus {text, links}; 404
//   canary.messages.delete   204; 404
//   tripwires.list           {tripwires, limit}
//   tripwires.create         201 Tripwire; 409 LIMIT_REACHED; 400 VALIDATION_FAILED
//   tripwires.update         Tripwire; 404
//   tripwires.delete         204; 404
//   tripwires.hits           {hits: [TripwireHit]}, newest first; 404
//   tripwires.document       {fileName, contentBase64} (a Word file whose picture is the
//                            tripwire's URL); 404; 400 VALIDATION_FAILED for another kind
//
// The demo account has four addresses (random, own name, leaked, disabled), three messages (one
// from a sender that is not verified, one with a javascript: link) and three tripwires with
// openings; forwarding is available but not confirmed. Other accounts start empty. Control:
// GET /__double/forwarding-code?email=E gives the pending forwarding code.
import { randomBytes, randomUUID } from 'node:crypto';

import { problem } from '../problem.js';
import { isoTime } from '../state.js';
import { docxWithPicture } from './docx.js';
import { isDemo, userArea } from './per_user.js';
import { Checker } from './validate.js';

export const CANARY_DOMAIN = 'zedove.lumarth.test';
export const TRIPWIRE_BASE = 'https://api.lumarth.test/v1/t/';
const ALIAS_LIMIT = 10;
const NAMED_LIMIT = 3;
const TRIPWIRE_LIMIT = 10;
const CODES_PER_HOUR = 3;

const DAY_MS = 24 * 3600 * 1000;
const HOUR_MS = 3600 * 1000;
const id = (series, n) => `5eed000${series}-0000-4000-8000-${n.toString(16).padStart(12, '0')}`;

// Names nobody may take, and names other accounts already hold.
const RESERVED = new Set(['admin', 'abuse', 'postmaster', 'support', 'security', 'noreply', 'lumarth']);
const TAKEN = new Set(['amazon', 'shop', 'news', 'mail', 'info']);
const NAME_PATTERN = /^[a-z0-9](?:[a-z0-9._-]{1,30})[a-z0-9]$/;
const DOMAIN_PATTERN = /^(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,63}$/;

export function nameProblem(name) {
    if (!NAME_PATTERN.test(name) || name.includes('..') || name.startsWith('lm-')) return 'invalid';
    if (RESERVED.has(name)) return 'reserved';
    if (TAKEN.has(name)) return 'taken';
    return null;
}

// The demo's addresses: [n, local part, kind, label, service domain, days since created, status,
// days since disabled]. What each received, when and from whom is DEMO_MAIL below: its counts, its
// last mail, its senders and the inbox all come from there.
const ALIASES = [
    [1, 'lm-shop7k2m', 'random', 'Espresso shop', 'shop-example.com', 96, 'active', null],
    [2, 'mira.news', 'named', 'Newsletters', null, 64, 'active', null],
    [3, 'lm-forum8qzt', 'random', 'Pixel forum', 'pixelforum.example', 90, 'active', null],
    [4, 'lm-old3v9c', 'random', 'Old ticket shop', 'tickets.example', 200, 'disabled', 20],
];

const LEAKER = 'mailer.unknown-deals.example';

// Every mail the demo's addresses received: [address n, hours ago, sender domain, inbox message].
// Mail from anyone but the address's site is unexpected (an address for any sender has no such
// mail). The inbox keeps mail seven days, so exactly the mail of the last seven days carries its
// message: [message n, verified sender, subject, text, links].
const DAY_HOURS = 24;
const DEMO_MAIL = [
    [1, 96 * DAY_HOURS - 1, 'shop-example.com'],
    [1, 64 * DAY_HOURS, 'shop-example.com'],
    [1, 29 * DAY_HOURS, 'shop-example.com'],
    [1, 22 * DAY_HOURS, 'shop-example.com'],
    [1, 15 * DAY_HOURS, 'shop-example.com'],
    [1, 12 * DAY_HOURS, 'shop-example.com'],
    [1, 8 * DAY_HOURS, 'shop-example.com'],
    [1, 30, 'shop-example.com', [2, true, 'Your order has shipped',
        'Order 10482 is on its way and arrives on Thursday.',
        ['https://shop-example.com/orders/10482/tracking/parcel-status-with-a-very-long-path-name', 'https://shop-example.com/']]],
    ...[62, 55, 48, 41, 34, 27, 20, 14, 10, 8].map((days, i) => [2, days * DAY_HOURS + i, i % 2 === 0 ? 'dailybrief.example' : 'weekly.example']),
    [2, 60, 'weekly.example', [3, true, 'Confirm your subscription',
        'Click to confirm your address for This Week in Privacy.', ['https://weekly.example/confirm/af31c9']]],
    [3, 85 * DAY_HOURS, 'pixelforum.example'],
    [3, 70 * DAY_HOURS, 'pixelforum.example'],
    [3, 52 * DAY_HOURS, LEAKER],
    [3, 30 * DAY_HOURS, 'pixelforum.example'],
    [3, 5, LEAKER, [1, false, 'You have won a voucher',
        'Claim your 500 € voucher today. This offer ends soon.\n\nUnsubscribe: write to us.',
        ['https://unknown-deals.example/claim?ref=forum', 'javascript:alert(1)', 'mailto:deals@unknown-deals.example']]],
    [4, 190 * DAY_HOURS, 'tickets.example'],
    [4, 120 * DAY_HOURS, 'tickets.example'],
    [4, 60 * DAY_HOURS, 'tickets.example'],
];

const unexpectedFor = (row, sender) => row[4] !== null && sender !== row[4];

// The demo's addresses as the other areas name them (the data tree lists the one given to the
// shop, a letter asks the forum where its address went): address, label, site, days since created,
// and its unexpected mail, oldest first, in days before the seed's moment.
export const DEMO_ALIASES = Object.freeze(ALIASES.map((row) => Object.freeze({
    address: `${row[1]}@${CANARY_DOMAIN}`,
    label: row[3],
    serviceDomain: row[4],
    createdDays: row[5],
    leaks: DEMO_MAIL.filter(([n, , sender]) => n === row[0] && unexpectedFor(row, sender))
        .map(([, hours, sender]) => ({ days: hours / DAY_HOURS, sender }))
        .sort((a, b) => b.days - a.days),
})));

// [n, kind, label, destination, days since created, [hours ago, network, client, automated]...]
const TRIPWIRES = [
    [1, 'link', 'Bank login note', 'https://www.example.com/', 20,
        [[3, '203.0.113.0/24', 'Firefox on Windows', false], [50, null, 'Link preview bot', true]]],
    [2, 'image', 'Newsletter footer', null, 12, [[26, '198.51.100.0/24', 'Thunderbird', false]]],
    [3, 'document', 'Passwords 2026', null, 5, []],
];

const token = () => randomBytes(18).toString('base64url');

const TRIPWIRE_WORDS = { link: 'link', image: 'invisible picture', document: 'Word document' };

// Watch's alerts of the demo's Zedove addresses and tripwires, each when it happened: every mail
// from someone other than the site an address was given to, and every opening of a link or file.
export function demoCanaryAlerts(now) {
    const alerts = [];
    for (const row of ALIASES) {
        const address = `${row[1]}@${CANARY_DOMAIN}`;
        for (const [n, hours, sender] of DEMO_MAIL) {
            if (n !== row[0] || !unexpectedFor(row, sender)) continue;
            alerts.push({
                kind: 'alias_exposure',
                severity: 'exposed',
                title: 'Someone else wrote to a Zedove address',
                detail: `${address}, which you gave ${row[4]}, got mail from ${sender}.`,
                at: now - hours * HOUR_MS,
                letter: { company: row[4] ?? row[3], reference: address, leakedTo: sender },
            });
        }
    }
    for (const [, kind, label, , , hits] of TRIPWIRES) {
        for (const [hours, network, client, automated] of hits) {
            alerts.push({
                kind: 'alias_exposure',
                severity: automated ? 'info' : 'exposed',
                title: `“${label}” was opened`,
                detail: automated
                    ? `Your ${TRIPWIRE_WORDS[kind]} “${label}” was opened by ${client}, an automated visit.`
                    : `Your ${TRIPWIRE_WORDS[kind]} “${label}” was opened with ${client} from ${network ?? 'an unknown network'}.`,
                at: now - hours * HOUR_MS,
            });
        }
    }
    return alerts;
}

const canaryOf = (store, user) =>
    userArea(store, user, 'canary', (u) => {
        const area = {
            aliases: [],
            messages: [],
            events: new Map(),
            tripwires: [],
            hits: new Map(),
            forwarding: { available: true, verified: false, to: null },
            pendingCode: null,
            codesSent: [],
            ownNames: new Set(),
        };
        if (!isDemo(u)) return area;
        const now = store.seededAt;
        const hoursAgo = (hours) => isoTime(now - hours * HOUR_MS);
        for (const mail of DEMO_MAIL) {
            const [, hours, , message] = mail;
            if ((hours < 7 * DAY_HOURS) !== (message !== undefined)) throw new Error(`demo Zedove mail ${hours} h ago: inbox and age disagree`);
        }
        let eventNumber = 0;
        area.aliases = ALIASES.map((row) => {
            const [n, local, kind, label, serviceDomain, days, status, disabledDays] = row;
            const mail = DEMO_MAIL.filter((m) => m[0] === n).sort((a, b) => a[1] - b[1]);
            const alias = {
                id: id(8, n),
                address: `${local}@${CANARY_DOMAIN}`,
                kind,
                label,
                serviceDomain,
                status,
                createdAt: isoTime(now - days * DAY_MS),
                received: mail.length,
                unexpected: mail.filter(([, , sender]) => unexpectedFor(row, sender)).length,
                lastReceivedAt: mail.length > 0 ? hoursAgo(mail[0][1]) : null,
                forward: false,
            };
            const events = mail.map(([, hours, sender]) => ({
                id: id('a', (eventNumber += 1)),
                kind: unexpectedFor(row, sender) ? 'unexpected_sender' : 'received',
                senderDomain: sender,
                occurredAt: hoursAgo(hours),
            }));
            if (disabledDays !== null) {
                events.unshift({ id: id('a', (eventNumber += 1)), kind: 'disabled', senderDomain: null, occurredAt: hoursAgo(disabledDays * DAY_HOURS) });
            }
            area.events.set(alias.id, events);
            return alias;
        });
        for (const alias of area.aliases) if (alias.kind === 'named') area.ownNames.add(alias.address.split('@')[0]);
        area.messages = DEMO_MAIL.filter((m) => m[3] !== undefined)
            .map(([alias, hours, senderDomain, [n, senderVerified, subject, text, links]]) => ({
                id: id(9, n),
                aliasId: id(8, alias),
                senderDomain,
                senderVerified,
                subject,
                preview: text.slice(0, 60),
                receivedAt: hoursAgo(hours),
                expiresAt: isoTime(now - hours * HOUR_MS + 7 * DAY_MS),
                text,
                links,
            }));
        let hitNumber = 0;
        area.tripwires = TRIPWIRES.map(([n, kind, label, destination, days, hits]) => {
            const wire = {
                id: id('b', n),
                kind,
                label,
                url: `${TRIPWIRE_BASE}${token()}`,
                destination,
                status: 'active',
                createdAt: isoTime(now - days * DAY_MS),
                lastTriggeredAt: hits.length ? isoTime(now - hits[0][0] * HOUR_MS) : null,
                triggerCount: hits.length,
            };
            area.hits.set(wire.id, hits.map(([hours, network, client, automated]) => ({
                id: id('c', (hitNumber += 1)),
                occurredAt: isoTime(now - hours * HOUR_MS),
                network,
                client,
                automated,
            })));
            return wire;
        });
        return area;
    });

const listed = ({ text, links, ...message }) => ({ ...message });
const active = (area) => area.aliases.filter((a) => a.status === 'active');
const namedUsed = (area) => area.aliases.filter((a) => a.kind === 'named').length;

function find(list, itemId) {
    const item = list.find((x) => x.id === itemId);
    if (!item) throw problem('NOT_FOUND');
    return item;
}

function optionalDomain(check, path) {
    const value = check.body[path];
    if (value === undefined || value === null) return null;
    if (typeof value !== 'string') return check.fail(path, 'invalid_type');
    const domain = value.trim().toLowerCase();
    if (domain === '') return null;
    return domain.length <= 253 && DOMAIN_PATTERN.test(domain) ? domain : check.fail(path, 'invalid_format');
}

function label(check, path, max, { optional = false } = {}) {
    const value = check.string(path, { optional });
    if (value === undefined) return undefined;
    if (value.trim() === '') return check.fail(path, 'too_short');
    return value.length > max ? check.fail(path, 'too_long') : value;
}

function boolean(check, path) {
    const value = check.body[path];
    if (value === undefined) return undefined;
    return typeof value === 'boolean' ? value : check.fail(path, 'invalid_type');
}

// A destination is a plain web address on a host name, and never another canary link.
function destination(check, path) {
    const value = check.body[path];
    if (value === undefined || value === null) return null;
    if (typeof value !== 'string') return check.fail(path, 'invalid_type');
    let url;
    try {
        url = new URL(value);
    } catch {
        return check.fail(path, 'invalid_format');
    }
    const plain = (url.protocol === 'https:' || url.protocol === 'http:') && !url.username && !url.password &&
        !url.port && url.hostname.includes('.') && !/^\d+(\.\d+){3}$/.test(url.hostname) && !url.hostname.startsWith('[');
    if (!plain || value.length > 2000 || value.includes('/v1/t/')) return check.fail(path, 'invalid_format');
    return value;
}

function forwardingOf(area, user) {
    return { ...area.forwarding, to: area.forwarding.to ?? user.email };
}

export function pendingForwardingCode(store, user) {
    return canaryOf(store, user).pendingCode;
}

export const handlers = {
    'canary.aliases.list': ({ store, user }) => {
        const area = canaryOf(store, user);
        return {
            aliases: area.aliases.map((a) => ({ ...a })),
            domain: CANARY_DOMAIN,
            limit: ALIAS_LIMIT,
            named: { used: namedUsed(area), limit: NAMED_LIMIT },
            receiving: true,
            forwarding: forwardingOf(area, user),
        };
    },

    'canary.aliases.create': ({ body, store, user }) => {
        const area = canaryOf(store, user);
        const check = new Checker(body);
        const text = label(check, 'label', 80);
        const serviceDomain = optionalDomain(check, 'serviceDomain');
        const rawName = check.string('name', { optional: true });
        const forward = boolean(check, 'forward');
        const name = rawName?.trim().toLowerCase();
        if (name !== undefined && nameProblem(name) === 'invalid') check.fail('name', 'invalid');
        check.done();
        if (active(area).length >= ALIAS_LIMIT) throw problem('LIMIT_REACHED');
        let local;
        if (name !== undefined) {
            if (namedUsed(area) >= NAMED_LIMIT) throw problem('LIMIT_REACHED');
            const own = area.ownNames.has(name);
            if (area.aliases.some((a) => a.address === `${name}@${CANARY_DOMAIN}`)) throw problem('CONFLICT');
            if (!own && nameProblem(name) !== null) throw problem('CONFLICT');
            area.ownNames.add(name);
            local = name;
        } else {
            local = `lm-${randomBytes(6).toString('hex').slice(0, 8)}`;
        }
        const alias = {
            id: randomUUID(),
            address: `${local}@${CANARY_DOMAIN}`,
            kind: name !== undefined ? 'named' : 'random',
            label: text,
            serviceDomain,
            status: 'active',
            createdAt: isoTime(store.now()),
            received: 0,
            unexpected: 0,
            lastReceivedAt: null,
            forward: forward === true && area.forwarding.verified,
        };
        area.aliases.unshift(alias);
        area.events.set(alias.id, []);
        return { ...alias };
    },

    'canary.names.check': ({ body, store, user }) => {
        const check = new Checker(body);
        const raw = check.string('name');
        check.done();
        const name = raw.trim().toLowerCase();
        const area = canaryOf(store, user);
        let reason = nameProblem(name);
        if (reason === 'invalid') return { available: false, reason };
        if (area.aliases.some((a) => a.address === `${name}@${CANARY_DOMAIN}`)) reason = 'taken';
        else if (area.ownNames.has(name)) reason = null;
        return { available: reason === null, reason };
    },

    'canary.aliases.update': ({ params, body, store, user }) => {
        const area = canaryOf(store, user);
        const alias = find(area.aliases, params.id);
        const check = new Checker(body);
        const text = label(check, 'label', 80, { optional: true });
        const serviceDomain = body && 'serviceDomain' in body ? optionalDomain(check, 'serviceDomain') : undefined;
        const status = body?.status === undefined ? undefined : check.oneOf('status', ['active', 'disabled']);
        const forward = boolean(check, 'forward');
        check.done();
        if (status === 'active' && alias.status !== 'active' && active(area).length >= ALIAS_LIMIT) {
            throw problem('LIMIT_REACHED');
        }
        if (text !== undefined) alias.label = text;
        if (serviceDomain !== undefined) alias.serviceDomain = serviceDomain;
        if (status !== undefined) alias.status = status;
        if (forward !== undefined) alias.forward = forward && area.forwarding.verified;
        return { ...alias };
    },

    'canary.aliases.delete': ({ params, store, user }) => {
        const area = canaryOf(store, user);
        const alias = find(area.aliases, params.id);
        area.aliases = area.aliases.filter((a) => a !== alias);
        area.messages = area.messages.filter((m) => m.aliasId !== alias.id);
        area.events.delete(alias.id);
    },

    'canary.aliases.events': ({ params, store, user }) => {
        const area = canaryOf(store, user);
        find(area.aliases, params.id);
        const events = area.events.get(params.id) ?? [];
        return { events: [...events].sort((a, b) => Date.parse(b.occurredAt) - Date.parse(a.occurredAt)) };
    },

    'canary.forwarding.start': ({ store, user }) => {
        const area = canaryOf(store, user);
        const now = store.now();
        area.codesSent = area.codesSent.filter((at) => now - at < HOUR_MS);
        if (area.codesSent.length >= CODES_PER_HOUR) throw problem('RATE_LIMITED', { retryAfterSeconds: 3600 });
        area.codesSent.push(now);
        area.pendingCode = String(100000 + (randomBytes(4).readUInt32BE() % 900000));
        return forwardingOf(area, user);
    },

    'canary.forwarding.confirm': ({ body, store, user }) => {
        const area = canaryOf(store, user);
        const check = new Checker(body);
        const code = check.string('code');
        if (code !== undefined && !/^\d{3} ?\d{3}$/.test(code)) check.fail('code', 'invalid_format');
        check.done();
        if (area.pendingCode === null || code.replace(' ', '') !== area.pendingCode) throw problem('CHALLENGE_INVALID');
        area.pendingCode = null;
        area.forwarding = { available: true, verified: true, to: user.email };
        return forwardingOf(area, user);
    },

    'canary.forwarding.stop': ({ store, user }) => {
        const area = canaryOf(store, user);
        area.forwarding = { available: true, verified: false, to: null };
        for (const alias of area.aliases) alias.forward = false;
        return forwardingOf(area, user);
    },

    'canary.messages.list': ({ query, store, user }) => {
        const aliasId = query?.aliasId;
        const now = store.now();
        const messages = canaryOf(store, user)
            .messages.filter((m) => (aliasId === undefined || m.aliasId === aliasId) && Date.parse(m.expiresAt) > now)
            .sort((a, b) => Date.parse(b.receivedAt) - Date.parse(a.receivedAt));
        return { messages: messages.map(listed) };
    },

    'canary.messages.get': ({ params, store, user }) => structuredClone(find(canaryOf(store, user).messages, params.id)),

    'canary.messages.delete': ({ params, store, user }) => {
        const area = canaryOf(store, user);
        const message = find(area.messages, params.id);
        area.messages = area.messages.filter((m) => m !== message);
    },

    'tripwires.list': ({ store, user }) => ({
        tripwires: canaryOf(store, user).tripwires.map((t) => ({ ...t })),
        limit: TRIPWIRE_LIMIT,
    }),

    'tripwires.create': ({ body, store, user }) => {
        const area = canaryOf(store, user);
        const check = new Checker(body);
        const kind = check.oneOf('kind', ['link', 'image', 'document']);
        const text = label(check, 'label', 80);
        const target = destination(check, 'destination');
        check.done();
        if (area.tripwires.length >= TRIPWIRE_LIMIT) throw problem('LIMIT_REACHED');
        const wire = {
            id: randomUUID(),
            kind,
            label: text,
            url: `${TRIPWIRE_BASE}${token()}`,
            destination: kind === 'link' ? target : null,
            status: 'active',
            createdAt: isoTime(store.now()),
            lastTriggeredAt: null,
            triggerCount: 0,
        };
        area.tripwires.unshift(wire);
        area.hits.set(wire.id, []);
        return { ...wire };
    },

    'tripwires.update': ({ params, body, store, user }) => {
        const wire = find(canaryOf(store, user).tripwires, params.id);
        const check = new Checker(body);
        const text = label(check, 'label', 80, { optional: true });
        const target = body && 'destination' in body ? destination(check, 'destination') : undefined;
        const status = body?.status === undefined ? undefined : check.oneOf('status', ['active', 'disabled']);
        check.done();
        if (text !== undefined) wire.label = text;
        if (target !== undefined && wire.kind === 'link') wire.destination = target;
        if (status !== undefined) wire.status = status;
        return { ...wire };
    },

    'tripwires.delete': ({ params, store, user }) => {
        const area = canaryOf(store, user);
        const wire = find(area.tripwires, params.id);
        area.tripwires = area.tripwires.filter((t) => t !== wire);
        area.hits.delete(wire.id);
    },

    'tripwires.hits': ({ params, store, user }) => {
        const area = canaryOf(store, user);
        find(area.tripwires, params.id);
        return { hits: (area.hits.get(params.id) ?? []).map((h) => ({ ...h })) };
    },

    'tripwires.document': ({ params, store, user }) => {
        const wire = find(canaryOf(store, user).tripwires, params.id);
        if (wire.kind !== 'document') throw problem('VALIDATION_FAILED', { issues: [{ path: 'id', code: 'invalid' }] });
        const safe = wire.label.replace(/[^A-Za-z0-9 ._-]+/g, '').trim() || 'Document';
        return { fileName: `${safe}.docx`, contentBase64: docxWithPicture(wire.label, wire.url).toString('base64') };
    },
};
