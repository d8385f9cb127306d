// Every text of the Connections page and of the pairing prompt.
export const texts = {
  title: "Connections",
  lead: "Connect your browsers and mailboxes, as many as you like. Each one is verified before it counts, and you can remove it any time.",

  browsers: "Browsers",
  pairWithCode: "Pair with a code instead",
  browsersText:
    "Lumarth in your browser fills Zedove addresses into sign-up forms, adds accounts you are signed in to with one click, and can clean photo data before uploads. On supported platforms where you’re signed in to an account from one of your identity groups, it warns before you type a name from another group.",
  connected: "Connected",
  disconnect: "Disconnect",
  extensionSeen: (name: string, version: string) =>
    `Lumarth for ${name} ${version} is installed and connects by itself. If Lumarth asks, choose Connect.`,
  extensionFound: "Extension found, connecting…",
  addToBrowser: (name: string) => `Add Lumarth to ${name} to use Zedove addresses and add accounts with one click there.`,
  notInstalled: "Not installed",
  installExtension: "Install the extension",
  noBrowserTitle: "No Chrome, Edge or Brave found",
  noBrowserText: "Lumarth works in Chrome, Edge and Brave. Install one of them, or pair another browser with a code.",
  otherBrowsers: "Other connected browsers",
  verified: "Verified",
  statusLine: (name: string, version: string, verified: string, lastSeen: string | null) =>
    `Lumarth for ${name} ${version}. Connected ${verified}${lastSeen === null ? "" : `, last active ${lastSeen}`}.`,

  guideTitle: (name: string) => `Add Lumarth to ${name}`,
  storeStep: "Open Lumarth in the Chrome Web Store.",
  opensIn: (name: string) => ` It opens in ${name}.`,
  openStore: (name: string) => `Open the store in ${name}`,
  storeFailed: (name: string) => `${name} didn’t open. Open it yourself and search the Chrome Web Store for Lumarth.`,
  addStepEdge: "Choose Get, then Add extension.",
  edgeAllow: " The first time, Edge asks to allow extensions from other stores: choose Allow.",
  addStep: "Choose Add to Chrome, then Add extension.",
  extensionsStep: (name: string) => `Open ${name}’s extensions page.`,
  developerEdge: "Turn on Developer mode in the left sidebar.",
  developer: "Turn on Developer mode in the top right corner.",
  openExtensions: (name: string) => `Open ${name} extensions`,
  extensionsFailed: (name: string, id: string) =>
    `${name} didn’t open. Open it yourself and type ${id}://extensions in the address bar.`,
  loadUnpackedEdge: "Click Load unpacked at the top of the page.",
  loadUnpacked: "Click Load unpacked at the top left.",
  folderWindow: " A window opens to choose a folder.",
  pastePath: "Paste the folder path",
  pasteRest: " into the Folder box, then click Select Folder.",
  copyPath: "Copy folder path",
  copied: "Copied",
  copyFailed: "Lumarth couldn’t copy the path. Select it above and copy it yourself.",
  isConnected: (name: string) => `${name} is connected.`,
  foundConnecting: (name: string) => `Lumarth found the extension in ${name} and is connecting it.`,
  waitingLine: "Once the extension is added, it connects to Lumarth by itself. No code needed.",
  done: "Done",
  close: "Close",
  loadFromFolder: "Load it from the app’s folder",
  useStore: "Use the Chrome Web Store",

  pairTitle: "Pair with a code",
  pairIntro: "Click the Lumarth icon in your browser, choose Use a pairing code instead and type the code shown here.",
  showCode: "Show pairing code",
  showNewCode: "Show a new code",
  waitingForBrowser: (left: string) =>
    `Waiting for your browser. The code works once and expires in ${left}.`,

  promptTitle: (name: string) => `Connect ${name} to Lumarth?`,
  promptText: (name: string) =>
    `Lumarth in ${name} on this PC asks to connect to your account. Choose Connect only if you just added or opened Lumarth in ${name}.`,
  connect: "Connect",
  notNow: "Not now",

  mailboxes: "Mailboxes",
  connectMailbox: "Connect a mailbox",
  mailboxesText:
    "Lumarth reads sender, subject and date on this PC to find the services that have your address, security emails you may not expect, and replies from data brokers. Mail itself never leaves your PC.",
  noMailboxTitle: "No mailbox connected",
  noMailboxText: "Connect one to find where your address is used.",
  readHere: (method: string) => `${method}. Read on this PC.`,
  readElsewhere: (method: string) => `${method}. Read on another PC.`,
  notChecked: " Not checked yet.",
  checked: (when: string) => ` Checked ${when}.`,
  toLookAt: (n: number) => ` ${n} things to look at.`,
  scanSummary: (messages: number, findings: number, alerts: number) =>
    `${messages} new emails checked, ${findings} findings${alerts > 0 ? `, ${alerts} security emails` : ""}.`,
  checkNow: "Check now",
  useHere: "Use on this PC",
  reconnect: "Reconnect",
  remove: "Remove",

  finder: "Found in your mail",
  finderText:
    "Every service below has one of your addresses. Old accounts you no longer use are worth deleting; services you keep can get their own Zedove address, so a leak shows who leaked it.",
  show: "Show",
  unusedBadge: "Not used for 2 years",
  emails: (count: number) => (count === 1 ? `${count} email` : `${count} emails`),
  latest: (when: string) => `, the latest ${when}`,
  security: (categories: string) => `. Security: ${categories}`,
  giveAddress: "Give it a Zedove address",
  deleteAccount: (difficulty: string) => `Delete the account (${difficulty.toLowerCase()})`,
  whyNot: "Why it can’t be deleted",
  howToDelete: "How to delete the account",
  markDeleted: "Mark as deleted",
  markDone: "Done",
  reopen: "Reopen",
  linkFailed: "That link couldn’t be opened.",
  emptyViewTitle: "Nothing in this view",
  emptyViewText: "Choose Everything to see all services.",
  nothingTitle: "Nothing found yet",
  nothingText: "Connect a mailbox and run a check. Results appear here.",
} as const;

export const BROWSER_NAMES: Readonly<Record<string, string>> = {
  chrome: "Chrome",
  edge: "Edge",
  brave: "Brave",
  opera: "Opera",
  vivaldi: "Vivaldi",
  chromium: "Chromium",
};

export const METHOD_LABELS: Readonly<Record<string, string>> = {
  app_password: "App password",
  google: "Signed in with Google",
  microsoft: "Signed in with Microsoft",
};

export const FILTERS = [
  { value: "all", label: "Everything" },
  { value: "unused", label: "Unused for 2+ years" },
  { value: "account", label: "Accounts" },
  { value: "security_alert", label: "Security" },
  { value: "broker", label: "Data brokers" },
  { value: "newsletter", label: "Sends you email" },
] as const;

export const KIND_LABELS = {
  account: { label: "Account", tone: "neutral" },
  newsletter: { label: "Sends you email", tone: "neutral" },
  security_alert: { label: "Security email", tone: "exposed" },
  broker: { label: "Data broker", tone: "attention" },
} as const;

export const CATEGORY_LABELS: Readonly<Record<string, string>> = {
  password_reset: "password reset",
  new_sign_in: "new sign-in",
  security_notice: "security notice",
  breach_notice: "breach notice",
};

export const DIFFICULTY_LABELS = {
  easy: "Easy",
  medium: "A few steps",
  hard: "Hard: you have to ask them",
  limited: "Only partly possible",
  impossible: "They don’t delete accounts",
} as const;
