// Zedove addresses and their inbox, as far as the data export reads them.
//
//   canary.aliases.list    {aliases, domain, limit, named: {used, limit}, receiving, forwarding}
//   canary.aliases.events  {events: [{id, kind, senderDomain, occurredAt}]}, newest first; 404
//   canary.messages.list   {messages: [AliasMessage]}, newest first; ?aliasId= narrows to one
//   canary.messages.get    AliasMessage plus {text, links}; 404
// The demo account has three addresses (one leaked to an unexpected sender) and a few messages;
// other accounts have none. Times follow the moment the data is first read after a reset.
import { problem } from '../problem.js';
import { isoTime } from '../state.js';
import { CANARY_DOMAIN } from './data_tree.js';
import { isDemo, userArea } from './per_user.js';

const DAY_MS = 24 * 3600 * 1000;
const id = (series, n) => `5eed000${series}-0000-4000-8000-${n.toString(16).padStart(12, '0')}`;

// [n, local part, kind, label, service domain, days since created, received, unexpected]
const ALIASES = [
    [1, 'shop-7k2m', 'random', 'Espresso shop', 'shop.example', 30, 6, 1],
    [2, 'mira.news', 'named', 'Newsletters', null, 64, 11, 0],
    [3, 'forum-q8zt', 'random', 'Pixel forum', 'pixelforum.example', 12, 2, 0],
];

// [n, alias n, sender domain, verified, subject, preview, days ago, text, links]
const MESSAGES = [
    [1, 1, 'mailer.unknown-deals.example', false, 'You have won a voucher', 'Claim your 500 € voucher today…', 2,
        'Claim your 500 € voucher today. This offer ends soon.', ['https://unknown-deals.example/claim']],
    [2, 1, 'shop.example', true, 'Your order has shipped', 'Order 10482 is on its way…', 5,
        'Order 10482 is on its way and arrives on Thursday.', ['https://shop.example/orders/10482']],
    [3, 2, 'weekly.example', true, 'This week in privacy', 'Five stories about data brokers…', 1,
        'Five stories about data brokers and what you can do about them.', []],
    [4, 3, 'pixelforum.example', true, 'Confirm your forum account', 'Click to confirm your address…', 11,
        'Click to confirm your address for Pixel forum.', ['https://pixelforum.example/confirm']],
];

const canaryOf = (store, user) =>
    userArea(store, user, 'canary', (u) => {
        if (!isDemo(u)) return { aliases: [], messages: [], events: new Map() };
        const now = store.now();
        const aliases = ALIASES.map(([n, local, kind, label, serviceDomain, days, received, unexpected]) => ({
            id: id(8, n),
            address: `${local}@${CANARY_DOMAIN}`,
            kind,
            label,
            serviceDomain,
            status: 'active',
            createdAt: isoTime(now - days * DAY_MS),
            received,
            unexpected,
            lastReceivedAt: isoTime(now - (n === 2 ? 1 : n === 1 ? 2 : 11) * DAY_MS),
            forward: n !== 3,
        }));
        const messages = MESSAGES.map(([n, alias, senderDomain, senderVerified, subject, preview, days, text, links]) => ({
            id: id(9, n),
            aliasId: id(8, alias),
            senderDomain,
            senderVerified,
            subject,
            preview,
            receivedAt: isoTime(now - days * DAY_MS),
            expiresAt: isoTime(now + (7 - days) * DAY_MS),
            text,
            links,
        })).filter((m) => Date.parse(m.expiresAt) > now);
        const events = new Map();
        let eventNumber = 0;
        for (const alias of aliases) {
            const own = messages.filter((m) => m.aliasId === alias.id);
            events.set(
                alias.id,
                own.map((m) => ({
                    id: id('a', (eventNumber += 1)),
                    kind: m.senderVerified ? 'received' : 'unexpected_sender',
                    senderDomain: m.senderDomain,
                    occurredAt: m.receivedAt,
                })),
            );
        }
        return { aliases, messages, events };
    });

const listed = ({ text, links, ...message }) => message;

export const handlers = {
    'canary.aliases.list': ({ store, user }) => {
        const { aliases } = canaryOf(store, user);
        return {
            aliases: aliases.map((a) => ({ ...a })),
            domain: CANARY_DOMAIN,
            limit: 20,
            named: { used: aliases.filter((a) => a.kind === 'named').length, limit: 3 },
            receiving: true,
            forwarding: { available: true, verified: isDemo(user), to: isDemo(user) ? user.email : null },
        };
    },

    'canary.aliases.events': ({ params, store, user }) => {
        const events = canaryOf(store, user).events.get(params.id);
        if (!events) throw problem('NOT_FOUND');
        return { events: [...events].sort((a, b) => Date.parse(b.occurredAt) - Date.parse(a.occurredAt)) };
    },

    'canary.messages.list': ({ query, store, user }) => {
        const aliasId = query?.aliasId;
        const messages = canaryOf(store, user)
            .messages.filter((m) => aliasId === undefined || m.aliasId === aliasId)
            .sort((a, b) => Date.parse(b.receivedAt) - Date.parse(a.receivedAt));
        return { messages: messages.map(listed) };
    },

    'canary.messages.get': ({ params, store, user }) => {
        const message = canaryOf(store, user).messages.find((m) => m.id === params.id);
        if (!message) throw problem('NOT_FOUND');
        return structuredClone(message);
    },
};
