// The person behind the demo account, as every area of its seed names them: the graph's items,
// the data tree, the connected mailbox (and the demo mailbox of `make run`, scripts/demo-mail.sh),
// the letters and the removals all read their name, addresses and handles from here, so that two
// pages never name two different "main" addresses or two spellings of one phone number.
//
// The account's sign-in address (demo@lumarth.test) is the account's, not the person's: it stays
// what the tests sign in with.
export const PERSON = Object.freeze({
    name: 'Mira Kade',
    city: 'Leipzig',
    // The address they use everywhere and read in their mail program: the connected mailbox.
    mainAddress: 'mira.k@mail.example',
    workAddress: 'mira@studio-kade.example',
    workDomain: 'studio-kade.example',
    phone: '+49 151 23456789',
    // Handles: at work (GitHub, GitLab), for everything else (Reddit, DEV, ...), for games.
    workHandle: 'mira-dev',
    handle: 'mirak',
    gamingHandle: 'mkpixel',
});

// How long before the seed's moment the demo connected its browser and its mailbox, and when that
// mailbox was last checked (on the other PC that reads it).
export const BROWSER_PAIRED_DAYS = 20;
export const MAILBOX_CONNECTED_DAYS = 30;
export const MAILBOX_CHECKED_DAYS = 1;
