// Every text of the Relay and routes page.
import type { DnsState, RouteSettings } from "../../contract/records";

type DnsProfile = DnsState["profile"];

export const texts = {
  title: "Relay and routes",
  lead: "Send your traffic through your Lumarth server, so websites and networks see the server instead of your connection. Relay changes your network path; it does not make you anonymous to services you sign in to.",

  server: "Server",
  noServer: "No relay server is set up on your Lumarth server yet.",
  serverPlace: (city: string, region: string, country: string) => `${city}, ${region} (${country})`,
  online: "Online",
  offline: "Offline",
  load: { low: "Light load", medium: "Moderate load", high: "Busy" },

  routeProfile: "Route profile",
  customised: "Customised",
  selected: "Selected",
  use: "Use",
  adjust: "Adjust",
  close: "Close",
  resetDefault: "Reset to default",
  route: "Route",
  dns: "DNS",
  ipv6: "IPv6",
  killSwitch: "Kill switch",

  newConnection: "New connection",
  nameLabel: "Name for this connection",
  defaultName: "This PC",
  create: "Create connection",
  saveTitle: "Save the WireGuard configuration",
  filterName: "WireGuard configuration",
  serviceUnavailable: "The relay server is not online right now. Try again in a few minutes.",
  limitReached: "You have five connections already. Remove one you no longer use.",
  mustBeConf: "The file name must end in .conf. Choose the file again.",

  savedLead: "Saved your connection file. Import it into NetworkManager with",
  savedTail: " and switch the VPN on in your network settings (or use ",
  wgQuickUp: "wg-quick up",
  savedTail2: " with the file).",
  showFile: "Show file",
  keepPrivate: "The file contains this connection’s private key. Keep it on this PC and don’t share it.",

  needsWireguard:
    "Relay needs NetworkManager or wireguard-tools (sudo apt install wireguard-tools) to create the tunnel. ",
  howToInstall: "How to install WireGuard",

  lumarthDns: "Lumarth DNS",
  dnsOff: "Lumarth DNS isn’t switched on for this server yet.",
  dnsLead:
    "Encrypted DNS through the Lumarth server: Quad9 blocks malware and phishing sites, and the strict profile also blocks ads and trackers. Lumarth keeps no log of the sites you look up. Your address is personal: don’t share it.",
  filter: "Filter",
  createDns: "Create my DNS address",
  copy: "Copy",
  copied: "Copied",
  newAddress: "New address (the old one stops)",
  turnOff: "Turn off Lumarth DNS",

  yourConnections: "Your connections",
  noConnections: "No connections yet",
  noConnectionsDescription: "Create one above and import it into WireGuard.",
  peerLine: (ipv4: string, date: string) => `${ipv4}, created ${date}`,
  revoke: "Revoke",
} as const;

export const WIREGUARD_INSTALL_PAGE = "https://www.wireguard.com/install/";

export const DNS_FILTERS: readonly { value: DnsProfile; label: string }[] = [
  { value: "standard", label: "Standard: malware and phishing" },
  { value: "strict", label: "Strict: also ads and trackers" },
];

export const BROWSER_STEPS: readonly { browser: string; steps: string }[] = [
  {
    browser: "Chrome",
    steps: "Settings → Privacy and security → Security → Use secure DNS → With: Add custom DNS service provider → paste the address.",
  },
  {
    browser: "Edge",
    steps: "Settings → Privacy, search, and services → Security → Use secure DNS → Choose a service provider → paste the address.",
  },
  {
    browser: "Brave",
    steps: "Settings → Privacy and security → Security → Use secure DNS → With: Custom → paste the address.",
  },
  {
    browser: "Firefox",
    steps: "Settings → Privacy & Security → DNS over HTTPS → Max Protection → Choose provider: Custom → paste the address.",
  },
];

// The settings a profile card adjusts, one control each.
export const SETTING_CONTROLS = [
  {
    field: "tunnel",
    label: texts.route,
    options: [
      { value: "full", label: "All traffic" },
      { value: "split", label: "Keep local network" },
    ],
  },
  {
    field: "dns",
    label: texts.dns,
    options: [
      { value: "filtered", label: "Block malware" },
      { value: "plain", label: "Fast" },
    ],
  },
  {
    field: "ipv6",
    label: texts.ipv6,
    options: [
      { value: "block", label: "Block" },
      { value: "allow", label: "Allow" },
    ],
  },
  {
    field: "killSwitch",
    label: texts.killSwitch,
    options: [
      { value: "on", label: "On" },
      { value: "off", label: "Off" },
    ],
  },
] as const satisfies readonly { field: keyof RouteSettings; label: string; options: readonly { value: string; label: string }[] }[];
