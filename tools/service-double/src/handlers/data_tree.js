// The data tree: the personal items a user wants protected, in branches they name.
//
//   datatree.list    {items (oldest first), limit: 50}
//   datatree.create  {kind, value, group = "Personal", note = null} -> 201 DataItem.
//                    409 LIMIT_REACHED with 50 items; 409 CONFLICT for a kind and value the tree
//                    already holds (values compared trimmed and case-blind); 400 VALIDATION_FAILED
//                    with one issue per bad member: value (path "value": empty "too_short", over
//                    200 "too_long", not a valid value of its kind "invalid"), group ("group":
//                    "too_short" / "too_long" over 40), note ("note": "too_long" over 300), kind
//                    ("kind": "invalid_enum").
//   datatree.update  {value?, group?, note?} -> DataItem; the same checks (against the item's own
//                    kind); 404 NOT_FOUND; 409 CONFLICT.
//   datatree.delete  204; 404 NOT_FOUND.
// Coverage: services and websites are checked for breaches; an address at the Zedove domain is a
// Zedove address; everything else fills in letters.
//
// The demo account's tree has three branches whose items are interleaved in the list, as items
// added over time are.
import { randomUUID } from 'node:crypto';
import { problem, validationFailed } from '../problem.js';
import { isoTime } from '../state.js';
import { CANARY_DOMAIN, DEMO_ALIASES } from './canary.js';
import { PERSON } from './demo_person.js';
import { isDemo, userArea } from './per_user.js';

export { CANARY_DOMAIN };

export const DATA_TREE_LIMIT = 50;
const KINDS = ['email', 'phone', 'username', 'discord', 'social', 'service', 'domain', 'custom'];
const DAY_MS = 24 * 3600 * 1000;

const DOMAIN = /^(?=.{3,253}$)(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,63}$/;
const VALID = {
    email: (v) => v.length <= 254 && /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(v),
    phone: (v) => /^\+?[\d\s()./-]+$/.test(v) && (v.match(/\d/g) ?? []).length >= 6 && (v.match(/\d/g) ?? []).length <= 15,
    username: (v) => /^[^\s]{1,64}$/.test(v),
    discord: (v) => /^\d{17,20}$/.test(v) || /^[a-z0-9_.]{2,32}$/i.test(v),
    social: (v) => /^https?:\/\/[^\s/]+\.[^\s]+$/i.test(v) || /^@?[\w.-]{1,64}$/.test(v),
    service: (v) => DOMAIN.test(v.toLowerCase()),
    domain: (v) => DOMAIN.test(v.toLowerCase()),
    custom: () => true,
};

export function coverageOf(kind, value) {
    if (kind === 'service') return 'breaches';
    if (kind === 'email' && value.toLowerCase().endsWith(`@${CANARY_DOMAIN}`)) return 'canary';
    return 'letters';
}

// The demo's tree: [kind, value, group, note, days ago]. The person's own values come from
// demo_person.js and the Zedove address is the one the Zedove area gave the shop, so the letter
// form's "From your data tree" offers what the other pages name.
function demoItems() {
    const shop = DEMO_ALIASES.find((a) => a.serviceDomain === 'shop-example.com');
    return [
        ['email', PERSON.mainAddress, 'Personal', 'Main address since 2019', 120],
        ['service', 'github.com', 'Work', null, 118],
        ['username', PERSON.gamingHandle, 'Gaming', null, 110],
        ['service', shop.serviceDomain, 'Personal', 'Customer account for the espresso machine', 96],
        ['email', PERSON.workAddress, 'Work', null, 90],
        ['service', 'steampowered.com', 'Gaming', null, 88],
        ['phone', PERSON.phone, 'Personal', null, 75],
        ['domain', PERSON.workDomain, 'Work', 'Registered at a German registrar', 60],
        ['discord', '284759102384756192', 'Gaming', null, 41],
        ['email', shop.address, 'Personal', `Given to ${shop.serviceDomain}`, shop.createdDays],
        ['social', `https://mastodon.social/@${PERSON.handle}`, 'Personal', null, 22],
        ['service', 'linkedin.com', 'Work', null, 14],
        ['custom', 'Customer number 4711', 'Personal', 'Gym membership', 6],
    ];
}

// The demo's tree as it was seeded at `now`.
export function demoTreeItems(now) {
    return demoItems().map(([kind, value, group, note, days], n) => ({
        id: `5eed0007-0000-4000-8000-${(n + 1).toString(16).padStart(12, '0')}`,
        kind,
        value,
        group,
        note,
        coverage: coverageOf(kind, value),
        createdAt: isoTime(now - days * DAY_MS),
    }));
}

const treeOf = (store, user) => userArea(store, user, 'data-tree', (u) => (isDemo(u) ? demoTreeItems(store.seededAt) : []));

// Reads one trimmed text member into `issues`; undefined when absent (and allowed) or bad.
function text(body, path, issues, { min, max, optional, nullable }) {
    const raw = body[path];
    if (raw === undefined) {
        if (!optional) issues.push({ path, code: 'required' });
        return undefined;
    }
    if (raw === null && nullable) return null;
    if (typeof raw !== 'string') {
        issues.push({ path, code: 'invalid_type' });
        return undefined;
    }
    const value = raw.trim();
    if (value.length < min) issues.push({ path, code: 'too_short' });
    else if (value.length > max) issues.push({ path, code: 'too_long' });
    else return value;
    return undefined;
}

function readFields(body, kind, { creating }) {
    if (body === null || typeof body !== 'object' || Array.isArray(body)) {
        throw validationFailed([{ path: 'body', code: 'invalid_type' }]);
    }
    const issues = [];
    if (creating && !KINDS.includes(body.kind)) issues.push({ path: 'kind', code: 'invalid_enum' });
    const itemKind = creating ? body.kind : kind;
    const value = text(body, 'value', issues, { min: 1, max: 200, optional: !creating });
    if (value !== undefined && KINDS.includes(itemKind) && !VALID[itemKind](value)) {
        issues.push({ path: 'value', code: 'invalid' });
    }
    const group = text(body, 'group', issues, { min: 1, max: 40, optional: true });
    const note = text(body, 'note', issues, { min: 0, max: 300, optional: true, nullable: true });
    if (issues.length > 0) throw validationFailed(issues);
    return { value, group, note: note === '' ? null : note };
}

const sameValue = (a, b) => a.trim().toLowerCase() === b.trim().toLowerCase();

export const handlers = {
    'datatree.list': ({ store, user }) => ({
        items: treeOf(store, user).map((item) => ({ ...item })),
        limit: DATA_TREE_LIMIT,
    }),

    'datatree.create': ({ body, store, user }) => {
        const tree = treeOf(store, user);
        const fields = readFields(body, undefined, { creating: true });
        if (tree.length >= DATA_TREE_LIMIT) throw problem('LIMIT_REACHED');
        if (tree.some((item) => item.kind === body.kind && sameValue(item.value, fields.value))) {
            throw problem('CONFLICT');
        }
        const item = {
            id: randomUUID(),
            kind: body.kind,
            value: fields.value,
            group: fields.group ?? 'Personal',
            note: fields.note ?? null,
            coverage: coverageOf(body.kind, fields.value),
            createdAt: isoTime(store.now()),
        };
        tree.push(item);
        return { ...item };
    },

    'datatree.update': ({ params, body, store, user }) => {
        const tree = treeOf(store, user);
        const item = tree.find((i) => i.id === params.id);
        if (!item) throw problem('NOT_FOUND');
        const fields = readFields(body, item.kind, { creating: false });
        if (
            fields.value !== undefined &&
            tree.some((other) => other !== item && other.kind === item.kind && sameValue(other.value, fields.value))
        ) {
            throw problem('CONFLICT');
        }
        if (fields.value !== undefined) {
            item.value = fields.value;
            item.coverage = coverageOf(item.kind, item.value);
        }
        if (fields.group !== undefined) item.group = fields.group;
        if (fields.note !== undefined) item.note = fields.note;
        return { ...item };
    },

    'datatree.delete': ({ params, store, user }) => {
        const tree = treeOf(store, user);
        const index = tree.findIndex((i) => i.id === params.id);
        if (index < 0) throw problem('NOT_FOUND');
        tree.splice(index, 1);
    },
};
