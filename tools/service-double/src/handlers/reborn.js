// Data-broker removals (Zidade).
//
//   reborn.brokers         {brokers: [Broker]}: the people-search sites the service knows. The
//                          program's inbox reads their domains to mark mail from a data broker.

export const BROKERS = Object.freeze([
    {
        id: 'peoplefinder',
        name: 'PeopleFinder Example',
        domain: 'peoplefinder.example',
        optOutUrl: 'https://peoplefinder.example/opt-out',
        optOutMethod: 'web_form',
        jurisdictions: ['US'],
        recheckDays: 30,
        instructions: 'Search for your listing, open it, and use “Remove this record”. Confirm the link they email you.',
    },
    {
        id: 'addressbook',
        name: 'Addressbook Online',
        domain: 'addressbook.example',
        optOutUrl: 'https://addressbook.example/privacy',
        optOutMethod: 'email',
        jurisdictions: ['GLOBAL', 'EU'],
        recheckDays: 60,
        instructions: 'Email their privacy team with the address of your listing and ask for erasure.',
    },
    {
        id: 'telefonbuch',
        name: 'Telefonregister Beispiel',
        domain: 'telefonregister.example',
        optOutUrl: 'https://telefonregister.example/eintrag-loeschen',
        optOutMethod: 'account_required',
        jurisdictions: ['DE', 'AT'],
        recheckDays: 90,
        instructions: 'Sign in with the phone number of the entry; a code by text message confirms the removal.',
    },
    {
        id: 'backgroundcheck',
        name: 'BackgroundCheck Example',
        domain: 'backgroundcheck.example',
        optOutUrl: 'https://backgroundcheck.example/optout',
        optOutMethod: 'postal',
        jurisdictions: ['US', 'CA'],
        recheckDays: 45,
        instructions: 'Send the printed opt-out form with a copy of an ID; black out everything but name and address.',
    },
]);

export const handlers = {
    'reborn.brokers': () => ({ brokers: BROKERS.map((b) => structuredClone(b)) }),
};
