// Mailbox connection routes of the double: connections.list and connections.mailboxes.add.
//
// Every account starts (and a reset returns it to) no mailboxes. A test registers mailboxes for
// an account through connections.mailboxes.add with that account's access token, as the program
// does after a successful connection test; addMailbox is that same step for callers inside the
// double.
//
// Reply shapes (the client relies on the members in [ ]):
//   connections.list           {browsers: [], [mailboxes]: [MailboxConnection]}, in the order added
//   connections.mailboxes.add  201 MailboxConnection; 409 CONFLICT when the account already has
//                              the address; 400 VALIDATION_FAILED for a bad body
//   MailboxConnection          {[id] (a UUID), [address], provider, authMethod, verifiedAt,
//                              lastScanAt: null, openFindings: 0}
import { randomUUID } from 'node:crypto';
import { problem } from '../problem.js';
import { isoTime } from '../state.js';
import { Checker } from './validate.js';

export const MAIL_PROVIDERS = Object.freeze(['gmail', 'outlook', 'yahoo', 'icloud', 'gmx', 'webde', 'tonline', 'imap']);
export const MAIL_AUTH_METHODS = Object.freeze(['app_password', 'google', 'microsoft']);

// Mailboxes by account id, filed under the store's account table: the double's reset replaces
// that table, so a reset also forgets every mailbox.
const mailboxTables = new WeakMap();

function mailboxesOf(store, userId) {
    let table = mailboxTables.get(store.users);
    if (!table) {
        table = new Map();
        mailboxTables.set(store.users, table);
    }
    if (!table.has(userId)) table.set(userId, []);
    return table.get(userId);
}

// Registers a mailbox for an account and answers its MailboxConnection. An address the account
// already has is a CONFLICT, as at the real service.
export function addMailbox(store, user, { address, provider, authMethod }) {
    const list = mailboxesOf(store, user.id);
    if (list.some((m) => m.address === address)) throw problem('CONFLICT');
    const mailbox = {
        id: randomUUID(),
        address,
        provider,
        authMethod,
        verifiedAt: isoTime(store.now()),
        lastScanAt: null,
        openFindings: 0,
    };
    list.push(mailbox);
    return { ...mailbox };
}

export const handlers = {
    'connections.list': ({ store, user }) => ({
        browsers: [],
        mailboxes: mailboxesOf(store, user.id).map((m) => ({ ...m })),
    }),

    'connections.mailboxes.add': ({ body, store, user }) => {
        const check = new Checker(body);
        const address = check.email('address');
        const provider = check.oneOf('provider', MAIL_PROVIDERS);
        const authMethod = check.oneOf('authMethod', MAIL_AUTH_METHODS);
        check.done();
        return addMailbox(store, user, { address, provider, authMethod });
    },
};
