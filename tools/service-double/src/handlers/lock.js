// The incident plan, as far as the data export reads it.
//
//   lock.active  {incident: Incident | null}; no account has an incident running.
export const handlers = {
    'lock.active': () => ({ incident: null }),
};
