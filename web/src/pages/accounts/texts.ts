// Every text of the Verified accounts page.
export const texts = {
  title: "Verified accounts",
  lead: "Lumarth only scans identities you prove are yours. Verified accounts are the starting points of every scan — nobody else can be looked up.",

  yourAccounts: "Your accounts",
  emptyTitle: "No accounts verified yet",
  emptyDescription: "Verify a public profile you own to start mapping your exposure.",
  verifiedInBrowser: (provider: string) => `${provider}, verified in your browser`,
  verifiedWithBio: (provider: string) => `${provider}, verified with a bio code`,
  groupFor: (handle: string) => `Group for ${handle}`,
  noGroup: "No group",
  remove: "Remove",
  removeConfirm: (handle: string) =>
    `Remove ${handle}? Lumarth stops scanning it, and what was found through it leaves your graph after the next scan.`,
  cancel: "Cancel",

  verifyHeading: "Verify an account",
  pickerBoth: "One click in your browser, or a code in your bio",
  pickerBrowser: "One click in your browser",

  browserSteps: (name: string) => [
    `Open ${name} in your browser and sign in.`,
    "Click the Lumarth icon. Not in your toolbar? It’s under the puzzle piece: pin it there.",
    `The first time on ${name}, choose Turn on and allow it. Lumarth only runs on sites you turn it on for.`,
    `Choose Add to Lumarth, then open your own ${name} profile once.`,
  ],
  open: (name: string) => `Open ${name}`,
  browserNote:
    "Lumarth adds the account within seconds and this page updates by itself. Being signed in proves it’s yours; your browser reads your public name, bio and links for scans.",
  useBioInstead: "Use a code in your bio instead",

  needsBrowser: (name: string) =>
    `${name} is added from your browser. Connect your browser once, and every platform is a single click after that.`,
  thisPlatform: "This platform",
  connectBrowser: "Connect your browser",

  username: "Username",
  getCode: "Get verification code",
  useBrowserInstead: "Add it with one click from your browser instead",
  faster: "Faster: connect your browser, and adding any account is one click.",

  addCode: (bioField: string, name: string) =>
    `Add this code anywhere in your ${bioField} on ${name}, save your profile, then check.`,
  profileBio: "profile bio",
  copy: "Copy",
  copied: "Copied",
  checkNow: "Check now",
  openProfile: (name: string) => `Open ${name} profile`,
  startOver: "Start over",
  codeNote: "The code expires in 30 minutes. Lumarth reads only your public profile, and only to find this code.",
  code: "Verification code",

  verified: "Verified",
  nowStartingPoint: (handle: string, name: string) =>
    `${handle} on ${name} is now a starting point for your scans. You can remove the code from your bio.`,
  firstScanStarted: "Your first scan has started. The overview shows what it finds in about a minute.",
  verifyAnother: "Verify another account",
} as const;
