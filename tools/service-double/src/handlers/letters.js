// Data-protection letters and their deadlines.
//
//   letters.list    {letters (newest first), limit: 50}; `overdue` is worked out on each read: a
//                   sent letter whose dueAt has passed.
//   letters.create  {kind, language, company, contact, name, identifiers, reference, leakedTo,
//                   leakedOn, note} -> 201 Letter (a draft). 400 VALIDATION_FAILED with one issue
//                   per bad member (company trimmed 1..120, contact 3..300, name 1..120, up to 20
//                   identifiers of 1..200, reference and leakedTo up to 200 or null, leakedOn a
//                   calendar date that exists or null, note up to 1000 or null, kind and language
//                   from their lists); 409 LIMIT_REACHED with 50 letters.
//   letters.update  {status?, sentAt?, and any create member} -> Letter. Becoming `sent` sets
//                   sentAt (the given time, else now) and dueAt: one calendar month later for
//                   GDPR letters, 45 days for CCPA ones; becoming `answered` sets answeredAt.
//                   404 NOT_FOUND.
//   letters.delete  204; 404 NOT_FOUND.
//
// The demo account has a draft, a letter waiting for its answer, an overdue one (to the site whose
// Zedove address leaked), an answered one and a California letter asked for in German (written in
// English).
import { randomUUID } from 'node:crypto';
import { problem, validationFailed } from '../problem.js';
import { isoTime } from '../state.js';
import { DEMO_ALIASES } from './canary.js';
import { PERSON } from './demo_person.js';
import { isDemo, userArea } from './per_user.js';
import { BROKERS, REMOVALS } from './reborn.js';

export const LETTER_LIMIT = 50;
const KINDS = ['access', 'erasure', 'objection', 'restriction', 'portability', 'leak_source', 'ccpa_know', 'ccpa_delete', 'ccpa_opt_out'];
const STATUSES = ['draft', 'sent', 'answered', 'closed'];
const DAY_MS = 24 * 3600 * 1000;

// One calendar month later (the last day of a shorter month when the day does not exist there),
// or 45 days for the California act.
export function dueAfter(kind, sentMs) {
    if (kind.startsWith('ccpa_')) return sentMs + 45 * DAY_MS;
    const sent = new Date(sentMs);
    const due = new Date(sentMs);
    due.setUTCDate(1);
    due.setUTCMonth(sent.getUTCMonth() + 1);
    const lastDay = new Date(Date.UTC(due.getUTCFullYear(), due.getUTCMonth() + 1, 0)).getUTCDate();
    due.setUTCDate(Math.min(sent.getUTCDate(), lastDay));
    return due.getTime();
}

export function isCalendarDate(value) {
    const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
    if (!match) return false;
    const [year, month, day] = match.slice(1).map(Number);
    const date = new Date(Date.UTC(year, month - 1, day));
    return date.getUTCFullYear() === year && date.getUTCMonth() === month - 1 && date.getUTCDate() === day;
}

const id = (n) => `5eed000c-0000-4000-8000-${n.toString(16).padStart(12, '0')}`;
// [n, kind, language, company, contact, status, days since created, days since sent, days since answered, reference]
const DEMO_LETTERS = [
    [1, 'access', 'en', 'Streamly Example Ltd', 'privacy@streamly.example', 'draft', 1, null, null, null],
    [2, 'erasure', 'de', 'Pizza Example GmbH', 'datenschutz@pizza.example', 'sent', 12, 11, null, 'K-20931'],
    [3, 'leak_source', 'en', null, null, 'sent', 50, 48, null, null],
    [4, 'access', 'en', 'Gamehub Example', 'https://gamehub-example.com/privacy/request', 'answered', 70, 69, 20, null],
    [5, 'ccpa_delete', 'de', null, null, 'sent', 8, 7, null, null],
];

// The leak letter asks the site of the demo's leaked Zedove address about the first mail from
// someone else before the letter was written, filled in as the Zedove page's "Ask them where it
// went" fills it; the California letter goes to the people-search site whose listing is still to
// be removed (Zidade). Identifiers and the name are the person's, as the data tree holds them.
function demoLetters() {
    return DEMO_LETTERS.map((row) => {
        const [n, kind, , , , , created] = row;
        const letter = { row, reference: row[9], company: row[3], contact: row[4], leakedTo: null, leakedOn: null };
        if (kind === 'leak_source') {
            const alias = DEMO_ALIASES.find((a) => a.leaks.some((l) => l.days > created));
            const leak = alias.leaks.filter((l) => l.days > created).at(-1);
            Object.assign(letter, {
                company: alias.serviceDomain ?? alias.label,
                contact: `privacy@${alias.serviceDomain}`,
                reference: alias.address,
                leakedTo: leak.sender,
                leakedDays: leak.days,
            });
        } else if (kind.startsWith('ccpa_')) {
            const broker = BROKERS.find((b) => b.id === REMOVALS.find((r) => r.status === 'queued' && r.broker !== null).broker);
            Object.assign(letter, { company: broker.name, contact: `privacy@${broker.domain}` });
        }
        if (n !== row[0]) throw new Error('demo letters out of order');
        return letter;
    });
}

const lettersOf = (store, user) =>
    userArea(store, user, 'letters', (u) => {
        if (!isDemo(u)) return [];
        const now = store.seededAt;
        const at = (days) => (days === null ? null : isoTime(now - days * DAY_MS));
        return demoLetters().map(({ row, company, contact, reference, leakedTo, leakedDays }) => {
            const [n, kind, language, , , status, created, sent, answered] = row;
            return {
                id: id(n),
                kind,
                language,
                company,
                contact,
                name: PERSON.name,
                identifiers: [PERSON.mainAddress, PERSON.gamingHandle],
                reference,
                leakedTo,
                leakedOn: leakedDays === undefined ? null : isoTime(now - leakedDays * DAY_MS).slice(0, 10),
                note: null,
                status,
                createdAt: at(created),
                sentAt: at(sent),
                dueAt: sent === null ? null : isoTime(dueAfter(kind, now - sent * DAY_MS)),
                answeredAt: at(answered),
            };
        });
    });

const view = (letter, now) => ({
    ...structuredClone(letter),
    overdue: letter.status === 'sent' && letter.dueAt !== null && Date.parse(letter.dueAt) < now,
});

// Reads the members of a letter into `fields`, each issue into `issues`. `creating` requires the
// members a new letter must have.
function readFields(body, { creating }) {
    if (body === null || typeof body !== 'object' || Array.isArray(body)) {
        throw validationFailed([{ path: 'body', code: 'invalid_type' }]);
    }
    const issues = [];
    const fields = {};
    const text = (path, { min, max, trim = false, nullable = false }) => {
        const raw = body[path];
        if (raw === undefined) {
            if (creating && !nullable) issues.push({ path, code: 'required' });
            else if (creating) fields[path] = null;
            return;
        }
        if (raw === null && nullable) {
            fields[path] = null;
            return;
        }
        if (typeof raw !== 'string') return void issues.push({ path, code: 'invalid_type' });
        const value = trim ? raw.trim() : raw;
        if (value.length < min) issues.push({ path, code: 'too_short' });
        else if (value.length > max) issues.push({ path, code: 'too_long' });
        else fields[path] = value;
    };
    const oneOf = (path, values) => {
        if (body[path] === undefined) {
            if (creating) issues.push({ path, code: 'required' });
            return;
        }
        if (values.includes(body[path])) fields[path] = body[path];
        else issues.push({ path, code: 'invalid_enum' });
    };
    if (creating) {
        oneOf('kind', KINDS);
        oneOf('language', ['en', 'de']);
    }
    text('company', { min: 1, max: 120, trim: true });
    text('contact', { min: 3, max: 300 });
    text('name', { min: 1, max: 120 });
    text('reference', { min: 0, max: 200, nullable: true });
    text('leakedTo', { min: 0, max: 200, nullable: true });
    text('note', { min: 0, max: 1000, nullable: true });
    if (body.identifiers === undefined) {
        if (creating) issues.push({ path: 'identifiers', code: 'required' });
    } else if (!Array.isArray(body.identifiers) || body.identifiers.some((i) => typeof i !== 'string')) {
        issues.push({ path: 'identifiers', code: 'invalid_type' });
    } else if (body.identifiers.length > 20) {
        issues.push({ path: 'identifiers', code: 'too_long' });
    } else if (body.identifiers.some((i) => i.length < 1 || i.length > 200)) {
        issues.push({ path: 'identifiers', code: 'invalid' });
    } else {
        fields.identifiers = [...body.identifiers];
    }
    if (body.leakedOn === undefined || body.leakedOn === null) {
        if (creating || body.leakedOn === null) fields.leakedOn = null;
    } else if (typeof body.leakedOn !== 'string' || !isCalendarDate(body.leakedOn)) {
        issues.push({ path: 'leakedOn', code: 'invalid_format' });
    } else {
        fields.leakedOn = body.leakedOn;
    }
    if (!creating) {
        if (body.status !== undefined) {
            if (STATUSES.includes(body.status)) fields.status = body.status;
            else issues.push({ path: 'status', code: 'invalid_enum' });
        }
        if (body.sentAt !== undefined) {
            if (typeof body.sentAt === 'string' && !Number.isNaN(Date.parse(body.sentAt))) fields.sentAt = body.sentAt;
            else issues.push({ path: 'sentAt', code: 'invalid_format' });
        }
    }
    if (issues.length > 0) throw validationFailed(issues);
    return fields;
}

export const handlers = {
    'letters.list': ({ store, user }) => {
        const now = store.now();
        const letters = [...lettersOf(store, user)].sort((a, b) => Date.parse(b.createdAt) - Date.parse(a.createdAt));
        return { letters: letters.map((l) => view(l, now)), limit: LETTER_LIMIT };
    },

    'letters.create': ({ body, store, user }) => {
        const letters = lettersOf(store, user);
        const fields = readFields(body, { creating: true });
        if (letters.length >= LETTER_LIMIT) throw problem('LIMIT_REACHED');
        const letter = {
            id: randomUUID(),
            kind: fields.kind,
            language: fields.language,
            company: fields.company,
            contact: fields.contact,
            name: fields.name,
            identifiers: fields.identifiers,
            reference: fields.reference,
            leakedTo: fields.leakedTo,
            leakedOn: fields.leakedOn,
            note: fields.note,
            status: 'draft',
            createdAt: isoTime(store.now()),
            sentAt: null,
            dueAt: null,
            answeredAt: null,
        };
        letters.push(letter);
        return view(letter, store.now());
    },

    'letters.update': ({ params, body, store, user }) => {
        const letter = lettersOf(store, user).find((l) => l.id === params.id);
        if (!letter) throw problem('NOT_FOUND');
        const { status, sentAt, ...fields } = readFields(body, { creating: false });
        Object.assign(letter, fields);
        const now = store.now();
        if (status === 'sent' && (letter.status !== 'sent' || sentAt !== undefined)) {
            const sentMs = sentAt !== undefined ? Date.parse(sentAt) : now;
            letter.sentAt = isoTime(sentMs);
            letter.dueAt = isoTime(dueAfter(letter.kind, sentMs));
        }
        if (status === 'answered' && letter.status !== 'answered') letter.answeredAt = isoTime(now);
        if (status !== undefined) letter.status = status;
        return view(letter, now);
    },

    'letters.delete': ({ params, store, user }) => {
        const letters = lettersOf(store, user);
        const index = letters.findIndex((l) => l.id === params.id);
        if (index < 0) throw problem('NOT_FOUND');
        letters.splice(index, 1);
    },
};
