// Every route handler of the double, by route id. To serve another route, add a function to the
// area file that owns it (or a new area file listed here); routes without a handler answer 501
// NOT_IMPLEMENTED. Ids are checked against contract/routes.json at start-up.
import { handlers as account } from './account.js';
import { handlers as accountsVerify } from './accounts_verify.js';
import { handlers as auth } from './auth.js';
import { handlers as browserPairing } from './browser_pairing.js';
import { handlers as canary } from './canary.js';
import { handlers as dataTree } from './data_tree.js';
import { handlers as graph } from './graph.js';
import { handlers as groups } from './groups.js';
import { handlers as health } from './health.js';
import { handlers as letters } from './letters.js';
import { handlers as lock } from './lock.js';
import { handlers as mailboxes } from './mailboxes.js';
import { handlers as mirror } from './mirror.js';
import { handlers as radar } from './radar.js';
import { handlers as reborn } from './reborn.js';
import { handlers as relay } from './relay.js';
import { handlers as reports } from './reports.js';
import { handlers as users } from './users.js';
import { handlers as watch } from './watch.js';

const AREAS = {
    account, accountsVerify, auth, browserPairing, canary, dataTree, graph, groups, health, letters, lock, mailboxes, mirror, radar,
    reborn, relay, reports, users, watch,
};

export function buildHandlers(contract) {
    const all = new Map();
    for (const [area, handlers] of Object.entries(AREAS)) {
        for (const [id, handler] of Object.entries(handlers)) {
            if (!contract.get(id)) throw new Error(`handler ${id} (area ${area}) is not a route of routes.json`);
            if (all.has(id)) throw new Error(`two handlers for ${id}`);
            all.set(id, handler);
        }
    }
    return all;
}
