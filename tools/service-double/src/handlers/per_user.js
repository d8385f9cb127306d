// Per-account data of the double's feature areas (scans, watch, relay, ...), kept beside the
// store rather than in it. It hangs off the store's account map, which reset() replaces, so a
// reset of the double also drops every area's data and the seed comes back on next use.
const areas = new WeakMap(); // store.users (Map) -> Map(area name -> Map(user id -> data))

export function userArea(store, user, area, seed) {
    let byArea = areas.get(store.users);
    if (!byArea) {
        byArea = new Map();
        areas.set(store.users, byArea);
    }
    let byUser = byArea.get(area);
    if (!byUser) {
        byUser = new Map();
        byArea.set(area, byUser);
    }
    if (!byUser.has(user.id)) byUser.set(user.id, seed(user));
    return byUser.get(user.id);
}

// The demo account carries example data; every other account starts empty.
export const DEMO_USER_ID = '5b0e8c4a-3f1d-4a2b-9c6e-7d8f9a0b1c2d';
export const isDemo = (user) => user.id === DEMO_USER_ID;
