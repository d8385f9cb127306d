// The data-broker list of the double: reborn.brokers.
//
// A fixed seed of brokers (every account sees the same list). The program's mail check reads only
// the `domain` of each (a registrable domain, compared with the sender's); the interface shows the
// rest.
//
// Reply shape: reborn.brokers {[brokers]: [Broker]}, Broker {id, name, [domain], optOutUrl,
// optOutMethod, jurisdictions, recheckDays, instructions}.

export const BROKERS = Object.freeze([
    {
        id: 'peoplefinder-example',
        name: 'PeopleFinder Example',
        domain: 'peoplefinder-example.com',
        optOutUrl: 'https://peoplefinder-example.com/opt-out',
        optOutMethod: 'web_form',
        jurisdictions: ['US'],
        recheckDays: 90,
        instructions: 'Search for your listing, then ask for its removal on the opt-out page.',
    },
    {
        id: 'adressdaten-beispiel',
        name: 'Adressdaten Beispiel',
        domain: 'adressdaten-beispiel.de',
        optOutUrl: 'https://adressdaten-beispiel.de/datenschutz',
        optOutMethod: 'email',
        jurisdictions: ['DE', 'EU'],
        recheckDays: 180,
        instructions: 'Send an erasure request under Art. 17 GDPR to the address on the page.',
    },
    {
        id: 'recordsearch-sample',
        name: 'RecordSearch Sample',
        domain: 'recordsearch-sample.net',
        optOutUrl: 'https://recordsearch-sample.net/remove',
        optOutMethod: 'account_required',
        jurisdictions: ['US', 'CA'],
        recheckDays: 60,
        instructions: 'Create an account, verify your listing, then remove it.',
    },
]);

export const handlers = {
    'reborn.brokers': () => ({ brokers: BROKERS.map((b) => ({ ...b, jurisdictions: [...b.jurisdictions] })) }),
};
