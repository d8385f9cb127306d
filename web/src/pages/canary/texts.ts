// The Zedove page's own words.
export const texts = {
  title: "Zedove",
  lead: "Give each website its own email address. If mail arrives from anyone else, you know exactly who leaked or sold it — and you can switch that address off.",
  notReceiving:
    "Your Lumarth server isn’t receiving mail yet, so addresses are created but can’t report senders until it is.",
  receiving: (domain: string) =>
    `New addresses end in @${domain}. Lumarth records who wrote (the sender’s domain) and when. Message text stays in the inbox below for seven days, then it is deleted.`,

  forwardingTitle: "Forward to your inbox",
  forwardingUnavailable:
    "Forwarding to your own inbox needs outgoing mail on the Lumarth server, which isn’t set up yet. Until then, read Zedove mail in the inbox below.",
  forwardingOn: (to: string) =>
    `Forwarding goes to ${to}. Switch it on for each address below. Only the text is forwarded, without images or trackers; leaks are marked [Leak] in the subject.`,
  forwardingStop: "Turn off forwarding everywhere",
  forwardingOffer: (to: string) =>
    `Get Zedove mail in your own inbox at ${to}. First confirm it’s yours: Lumarth emails you a 6-digit code.`,
  sendCode: "Send me a code",
  codeLabel: "Code from the mail",
  confirmCode: "Turn on forwarding",
  codeRateLimited: "You asked for several codes already. Wait an hour, then try again.",
  codeInvalid: "That code is wrong or has expired. Send a new one.",
  codeMalformed: "Type the 6 digits from the mail.",

  newTitle: "New address",
  kindLabel: "Kind of address",
  kindRandom: "Random (recommended for privacy)",
  kindNamed: "Choose a name",
  nameLabel: "Name for the address",
  namePlaceholder: "amazon",
  ruleSummary:
    "3–32 characters: a–z, 0–9, dots, hyphens and underscores. Start and end with a letter or digit.",
  guessable:
    "Easy-to-guess names (like shop or amazon) can get spam from strangers, and Lumarth may flag that mail as a leak. Random addresses don’t have this problem.",
  ownNames: (used: number, limit: number | null) =>
    limit === null ? `Unlimited own names (${used} in use)` : `${used} of ${limit} own names used`,
  ownNamesFull: (limit: number) =>
    `You’ve used all ${limit} own names. Delete one you no longer need, or make a random address.`,
  checking: "Checking…",
  available: (address: string) => `${address} is available.`,
  nameProblems: {
    length: "Use 3 to 32 characters.",
    characters: "Use only a–z, 0–9, dots, hyphens and underscores.",
    edges: "Start and end with a letter or digit.",
    dots: "Two dots in a row don’t work in an address.",
    prefix: "Names can’t start with lm- (that is for random addresses).",
  },
  nameReasons: {
    reserved: "This name is reserved. Try another name.",
    invalid: "This name doesn’t follow the rules above.",
    taken: "Already taken. Try another name.",
  },
  labelLabel: "Label",
  labelPlaceholder: "Pizza delivery",
  websiteLabel: "Website you give it to",
  websitePlaceholder: "pizza.example.com",
  websiteHint: "Mail from any other sender means the address was passed on.",
  forwardNew: "Forward its mail to my inbox",
  create: "Create address",
  addressLimit: "You have reached the most addresses one account can have. Disable one you no longer need.",
  nameConflict: "That name was just taken or isn’t available. Try another name.",
  badWebsite: "Enter the website as a domain, for example shop.example.com.",

  inboxTitle: "Inbox",
  inboxLead:
    "Mail to your Zedove addresses waits here for seven days, as text only: no images, no tracking pixels. Open a confirmation link from here after signing up with a Zedove address.",
  inboxEmpty: "No mail right now",
  inboxEmptyText: "New mail to any Zedove address shows up here within seconds.",
  noText: "(no text)",
  expires: (relative: string) => `Deleted automatically ${relative}.`,
  deleteNow: "Delete now",
  linkFailed: "That link couldn’t be opened.",

  addressesTitle: "Your addresses",
  addressesEmpty: "No addresses yet",
  addressesEmptyText: "Create one for the next website that asks for your email.",
  badgeOwnName: "Own name",
  badgeForwarded: "Forwarded",
  badgeLeaked: "Leaked",
  badgeDisabled: "Disabled",
  copy: "Copy",
  showSenders: "Show senders",
  hideSenders: "Hide senders",
  when: "When",
  from: "From",
  notTheService: "Not the service",
  noMailYet: "No mail yet.",
  askWhere: "Ask them where it went",
  forwardOn: "Forward to my inbox",
  forwardOff: "Stop forwarding",
  disable: "Disable address",
  enable: "Turn back on",
  delete: "Delete",
  deleteAddress: (address: string, named: boolean) =>
    `Delete ${address} with its senders and inbox? Mail to it will be refused.` +
    (named ? " The name stays reserved for you: nobody else can ever get it, and you can create it again later." : ""),
  deleteForGood: "Delete for good",
  keep: "Keep it",

  tripwiresTitle: "Links & files",
  tripwiresLead:
    "A secret link, invisible picture or Word document that tells you when it is opened: when, with which program and from which network. Lumarth keeps only the network (never the full address) and alerts you in Watch.",
  whatToCreate: "What to create",
  tripwireLabel: "Label (only you see it)",
  destinationLabel: "Send visitors to (optional)",
  destinationPlaceholder: "https://www.example.com/",
  createTripwire: "Create",
  tripwireLimit: "You have the most canary links and files one account can have. Delete one you no longer need.",
  tripwireBadDestination: "Enter a full web address that starts with https:// (and isn’t another canary link).",
  tripwiresEmpty: "Nothing planted yet",
  tripwiresEmptyText: "Create a link or a document and leave it where an intruder would look.",
  opened: "Opened",
  off: "Off",
  saveWord: "Save Word file",
  savedWord: (path: string) => `Saved to ${path}. Opening it yourself counts as an opening too.`,
  copyLink: "Copy link",
  copyPicture: "Copy picture code",
  neverOpened: "Never opened.",
  notFoundVisitors: "Visitors see “Not Found”.",
  visitorsGo: (destination: string) => `Visitors go on to ${destination}.`,
  showOpenings: "Show openings",
  hideOpenings: "Hide openings",
  program: "Program",
  network: "Network",
  automated: "Automated",
  noOpenings: "Nobody has opened it yet.",
  switchOff: "Switch off",
  deleteTripwire: (label: string) => `Delete “${label}” and its history? Its address stops working for good.`,
} as const;

export const TRIPWIRE_KINDS = {
  link: {
    choice: "Link",
    badge: "Link",
    placeholder: "Shared drive invite",
    explanation:
      "Put the link where only someone snooping would click it: a note called “Bank login”, a shared folder, a fake password-reset mail in your inbox. Give it a destination and visitors land there without noticing.",
  },
  image: {
    choice: "Invisible picture",
    badge: "Picture",
    placeholder: "Newsletter footer",
    explanation:
      "Paste the picture code into a web page or an HTML email signature. It reports every time the page or mail is shown. Mail apps that block or pre-load pictures may hide or trigger it.",
  },
  document: {
    choice: "Word document",
    badge: "Word document",
    placeholder: "Passwords 2026",
    explanation:
      "Save the Word file somewhere tempting: a “Passwords” folder, a cloud drive, a USB stick. Word loads the hidden picture when the file is opened. Files that came from the internet open in Protected View first, so the alert can wait until someone clicks “Enable editing”.",
  },
} as const;
