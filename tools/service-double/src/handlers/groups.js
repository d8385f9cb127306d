// Identity group routes of the double, on the per-account graph of graph.js.
//   groups.list             {groups, separations}
//   groups.create           201 IdentityGroup; body {name: trimmed 1..40, kind: GroupKind}; 409
//                           CONFLICT for a name the account already has (any case)
//   groups.update           IdentityGroup; body {name: trimmed 1..40}; 404 NOT_FOUND; 409 CONFLICT
//   groups.delete           204; its items and verified accounts keep no group and every
//                           separation naming it goes; 404 NOT_FOUND
//   groups.separations.set  {separations}: the rules replace the account's whole list (a later
//                           rule for the same pair replaces an earlier one); at most 100 rules,
//                           each {a, b: group ids, intent: keep_separate | linking_ok} with a ≠ b
//                           (400 VALIDATION_FAILED), naming groups the account has (404 NOT_FOUND)
import { randomUUID } from 'node:crypto';
import { problem, validationFailed } from '../problem.js';
import { isUuid, stateOf } from './graph.js';

const GROUP_KINDS = ['personal', 'gaming', 'creator', 'shopping', 'work', 'custom'];
const INTENTS = ['keep_separate', 'linking_ok'];
const MAX_RULES = 100;
const NAME_MAX = 40;

function objectBody(body) {
    if (body === null || typeof body !== 'object' || Array.isArray(body)) {
        throw validationFailed([{ path: 'body', code: 'invalid_type' }]);
    }
    return body;
}

function groupName(issues, value) {
    if (value === undefined || value === null) return void issues.push({ path: 'name', code: 'required' });
    if (typeof value !== 'string') return void issues.push({ path: 'name', code: 'invalid_type' });
    const name = value.trim();
    if (name.length < 1) return void issues.push({ path: 'name', code: 'too_short' });
    if ([...name].length > NAME_MAX) return void issues.push({ path: 'name', code: 'too_long' });
    return name;
}

function groupById(state, id) {
    const group = state.groups.find((g) => g.id === id);
    if (!group) throw problem('NOT_FOUND');
    return group;
}

function checkUnique(state, name, except) {
    const lower = name.toLowerCase();
    if (state.groups.some((g) => g !== except && g.name.toLowerCase() === lower)) throw problem('CONFLICT');
}

const samePair = (rule, a, b) => (rule.a === a && rule.b === b) || (rule.a === b && rule.b === a);

function separationRules(state, body) {
    const rules = objectBody(body).rules;
    if (!Array.isArray(rules)) throw validationFailed([{ path: 'rules', code: rules === undefined ? 'required' : 'invalid_type' }]);
    if (rules.length > MAX_RULES) throw validationFailed([{ path: 'rules', code: 'too_long' }]);
    const issues = [];
    rules.forEach((rule, i) => {
        if (rule === null || typeof rule !== 'object' || Array.isArray(rule)) return void issues.push({ path: `rules.${i}`, code: 'invalid_type' });
        if (!isUuid(rule.a)) issues.push({ path: `rules.${i}.a`, code: 'invalid_format' });
        if (!isUuid(rule.b)) issues.push({ path: `rules.${i}.b`, code: 'invalid_format' });
        if (!INTENTS.includes(rule.intent)) issues.push({ path: `rules.${i}.intent`, code: 'invalid_enum' });
        if (isUuid(rule.a) && rule.a === rule.b) issues.push({ path: `rules.${i}.b`, code: 'invalid' });
    });
    if (issues.length > 0) throw validationFailed(issues);
    const known = new Set(state.groups.map((g) => g.id));
    if (rules.some((rule) => !known.has(rule.a) || !known.has(rule.b))) throw problem('NOT_FOUND');
    const kept = [];
    for (const rule of rules) {
        const at = kept.findIndex((other) => samePair(other, rule.a, rule.b));
        if (at >= 0) kept.splice(at, 1);
        kept.push({ a: rule.a, b: rule.b, intent: rule.intent });
    }
    return kept;
}

export const handlers = {
    'groups.list': ({ store, user }) => {
        const state = stateOf(store, user.id);
        return { groups: state.groups.map((g) => ({ ...g })), separations: state.separations.map((s) => ({ ...s })) };
    },

    'groups.create': ({ body, store, user }) => {
        const state = stateOf(store, user.id);
        const input = objectBody(body);
        const issues = [];
        const name = groupName(issues, input.name);
        if (!GROUP_KINDS.includes(input.kind)) issues.push({ path: 'kind', code: input.kind === undefined ? 'required' : 'invalid_enum' });
        if (issues.length > 0) throw validationFailed(issues);
        checkUnique(state, name);
        const group = { id: randomUUID(), name, kind: input.kind };
        state.groups.push(group);
        return { ...group };
    },

    'groups.update': ({ params, body, store, user }) => {
        const state = stateOf(store, user.id);
        const group = groupById(state, params.id);
        const issues = [];
        const name = groupName(issues, objectBody(body).name);
        if (issues.length > 0) throw validationFailed(issues);
        checkUnique(state, name, group);
        group.name = name;
        return { ...group };
    },

    'groups.delete': ({ params, store, user }) => {
        const state = stateOf(store, user.id);
        const group = groupById(state, params.id);
        state.groups = state.groups.filter((g) => g !== group);
        for (const item of [...state.nodes, ...state.accounts]) if (item.groupId === group.id) item.groupId = null;
        state.separations = state.separations.filter((s) => s.a !== group.id && s.b !== group.id);
    },

    'groups.separations.set': ({ body, store, user }) => {
        const state = stateOf(store, user.id);
        state.separations = separationRules(state, body);
        return { separations: state.separations.map((s) => ({ ...s })) };
    },
};
