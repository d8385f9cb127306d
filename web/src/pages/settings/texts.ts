// Every text of the settings page.
export type Tab = "account" | "security" | "notifications" | "app";

export const TABS: readonly { tab: Tab; label: string }[] = [
  { tab: "account", label: "Account" },
  { tab: "security", label: "Security" },
  { tab: "notifications", label: "Notifications" },
  { tab: "app", label: "This app" },
];

export const ACTIVITY: Readonly<Record<string, string>> = {
  "auth.account_created": "Account created",
  "auth.login_failed": "Wrong password entered",
  "auth.login_throttled": "Sign-in attempts slowed down after several wrong passwords",
  "auth.account_targeted": "Many wrong passwords for this account",
  "auth.password_changed": "Password changed",
  "auth.password_reset": "Password reset with a code",
  "auth.reset_code_issued_by_support": "Lumarth support issued a password reset code",
  "auth.refresh_reuse": "A copied session was blocked and signed out",
  "auth.2fa_enabled": "Two-step sign-in turned on",
  "auth.2fa_disabled": "Two-step sign-in turned off",
  "auth.2fa_failed": "Wrong sign-in code entered",
  "auth.2fa_reset_by_staff": "Lumarth support switched off two-step sign-in",
  "auth.recovery_code_used": "Backup code used",
  "auth.recovery_codes_replaced": "New backup codes made",
  "account.verified": "Account verified",
  "account.deleted": "Account deleted",
  "connection.browser_paired": "A browser was connected",
  "connection.mailbox_added": "A mailbox was connected",
};

export const NOTIFICATION_SWITCHES = [
  {
    key: "watch",
    label: "Watch alerts",
    description: "New exposure found by a scheduled scan: a new account link, a listing that came back, a look-alike.",
  },
  {
    key: "canary",
    label: "Zedove leaks",
    description: "Someone other than the service you gave a Zedove address to wrote to it.",
  },
  {
    key: "mailSecurity",
    label: "Mail security alerts",
    description: "A connected mailbox received a password reset or new sign-in email you may not expect.",
  },
] as const;

export const texts = {
  title: "Settings",
  lead: "Your account and its security, your alerts, and what Lumarth keeps on this PC.",
  tabList: "Settings sections",

  // Account
  account: "Account",
  signedInAs: "Signed in as",
  signOut: "Sign out of this PC",
  password: "Password",
  currentPassword: "Current password",
  newPassword: "New password",
  newPasswordHint: "At least 12 characters. Passwords found in known breaches are refused.",
  changePassword: "Change password",
  passwordChanged: "Password changed. Your other sessions have been signed out.",
  yourData: "Your data",
  yourDataText:
    "Download everything Lumarth’s server keeps for your account as one JSON file. Mailbox passwords stay on this PC and aren’t included.",
  exportData: "Export my data",
  saved: "Saved.",
  deleteAccount: "Delete account",
  deleteText: "Deletes your account and everything stored for it.",
  deleteWarning: "This can’t be undone. Export your data first if you want to keep it.",
  yourPassword: "Your password",
  codeOrBackup: "Code from your authenticator app, or a backup code",
  deleteForGood: "Delete my account for good",
  cancel: "Cancel",

  // Security
  twoStep: "Two-step sign-in",
  off: "Off",
  on: "On",
  offText:
    "With it on, signing in needs your password and a code from an authenticator app on your phone. A stolen password alone is no longer enough.",
  turnOnTwoStep: "Turn on two-step sign-in",
  onSince: (since: string) =>
    `On since ${since}. Signing in needs your password and a code from your authenticator app.`,
  recently: "recently",
  noCodesLeft: "No backup codes left. Make new ones so you can still sign in if you lose your phone.",
  makeNewSoon: " Make new ones soon.",
  newBackupCodes: "New backup codes",
  turnOff: "Turn off",
  continue: "Continue",
  turnOffTitle: "Turn off two-step sign-in",
  regenerateTitle: "Make new backup codes",
  oldCodesStop: "Your old backup codes stop working.",
  makeNewCodes: "Make new codes",
  scanTitle: "Scan this code with your authenticator app",
  qrName: "QR code for your authenticator app",
  worksWith: "Works with Google Authenticator, Microsoft Authenticator, Authy, 1Password, Bitwarden and others.",
  cantScan: "Can’t scan? Add an account by hand and type this key:",
  copyKey: "Copy key",
  codeFromApp: "Code from the app",
  codeFromAppHint: "Type the six digits the app shows for Lumarth.",
  turnOn: "Turn on",
  codesTitle: "Save your backup codes",
  codesText:
    "If you lose your phone, each code signs you in once. Keep them somewhere safe, away from this PC. They are shown only now.",
  codesList: "Backup codes",
  copyAll: "Copy all",
  saveAsFile: "Save as file",
  iSavedThem: "I saved them",
  codesFileHeading: "Lumarth backup codes (each one works once)",

  sessions: "Where you’re signed in",
  lastUsed: (when: string) => `Last used ${when}`,
  from: (network: string) => ` from ${network}`,
  thisPc: "This PC",
  sessionSignOut: "Sign out",
  signOutOthers: "Sign out everywhere else",

  activity: "Recent security activity",
  activityText: "The last 30 things that happened to your account. Networks are shortened, never full addresses.",
  otherEvent: "Security event",
  checkThis: "Check this",
  nothingYet: "Nothing yet.",

  // Notifications
  notifications: "Notifications",
  notificationsText:
    "Lumarth checks for new alerts every few minutes while it runs, also from the tray. Each kind can be switched off here; alerts still appear in Watch.",
  testNotification: "Send a test notification",
  testTitle: "Lumarth",
  testBody: "Notifications work. Alerts will look like this.",
  notificationsBlocked:
    "Your desktop blocked notifications for Lumarth. Allow them in your system settings, Notifications.",

  // This app
  updates: "Updates",
  tryAgain: "Try again",
  checking: "Checking for updates…",
  notConfigured: (version: string) => `This copy of Lumarth ${version} doesn’t update itself. Newer versions are on `,
  fromStore: (version: string) => `Lumarth ${version} is from the Microsoft Store, which installs new versions for you.`,
  upToDate: (version: string) => `Lumarth ${version} is the newest version.`,
  checkAgain: "Check again",
  newBadge: "New",
  ready: (version: string) => `Lumarth ${version} is ready`,
  youHave: (current: string) => ` (you have ${current})`,
  install: "Install and restart",
  signatureNote:
    "The update is checked against Lumarth’s signature before it runs. Your sign-in and settings stay.",

  startingAndClosing: "Starting and closing",
  startWith: (platform: string) => `Start with ${platform}`,
  startLocked: (platform: string) =>
    `Changed in ${platform}: turn Lumarth on or off under Startup apps in Task Manager or ${platform} Settings.`,
  startQuietly: (platform: string) => `Lumarth starts quietly in the tray when you sign in to ${platform}.`,
  startOpens: (platform: string) => `Lumarth opens when you sign in to ${platform}.`,
  keepInTray: "Keep running in the tray",
  noTray: "This desktop shows no tray icons (it needs AppIndicator support), so closing the window quits Lumarth.",
  trayText: "Closing the window keeps Lumarth in the tray, so Watch alerts and mail checks go on. Quit from the tray icon.",

  lookAndFeel: "Look and feel",
  interfaceSize: "Interface size",
  interfaceSizeText: "Auto grows and shrinks everything with the window.",
  motion: "Motion",
  motionText: "Reduced keeps animations short or off.",
  followPlatform: (platform: string) => `Follow ${platform}`,
  reduced: "Reduced",

  thisPcHeading: "This PC",
  thisPcText:
    "Clearing signs you out and removes what Lumarth keeps on this PC: your session and these settings. Your account and its data on Lumarth’s server stay.",
  clearThisPc: "Clear this PC",
  clearQuestion: "Clear Lumarth from this PC now? You can sign in again afterwards.",

  support: "Support",
  supportText: (version: string) =>
    `Lumarth ${version}. Logs never contain passwords, keys or scan contents; attach them to a support ticket if asked.`,
  openLogFolder: "Open log folder",
} as const;

export const SIZE_OPTIONS = [
  { value: "auto", label: "Auto" },
  { value: "90", label: "90\u00a0%" },
  { value: "100", label: "100\u00a0%" },
  { value: "110", label: "110\u00a0%" },
  { value: "125", label: "125\u00a0%" },
] as const;
