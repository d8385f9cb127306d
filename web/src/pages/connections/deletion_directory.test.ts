import { expect, test } from "vitest";

import { DELETION_DIRECTORY, DELETION_ENTRIES } from "./deletion_directory";

// The services people asked for, in this order; seven more are named by their own domain.
const NAMED = `1Password, Adobe, Airbnb, AliExpress, Amazon / Audible, Apple Account / iTunes, Atlassian / Bitbucket, Avast!, Badoo, Binance, Bitwarden, Bluesky, Booking, Canva, Cloudflare, Codecademy, Coinbase, Coursera, Dashlane, Deezer, Deutsche Bahn / DB, DigitalOcean, Discord, Dropbox, Duolingo, EA Games / Origin / Electronic Arts, easyJet, eBay, Epic Games, Etsy, Eventbrite, Evernote, Expedia, ExpressVPN, Facebook, Figma, Fitbit, GitHub, GitLab, GMX, GoDaddy, GOG, Goodreads, Google, Grammarly, Heroku, Humble Bundle, IMDb, Instagram, Kickstarter, Klarna, Kleinanzeigen, Komoot, Kraken, LastPass, Letterboxd, Lichess, Lieferando, Line, LinkedIn, Lufthansa, MailChimp, Medium, Meetup, MEGA, Microsoft Account, Minecraft, My Fitness Pal, Namecheap, Netflix, Nintendo Network ID, NordVPN, Norton, Notion, OK, Opera, Patreon, PayPal, Pinterest, PlayStation Network, Proton, Quora, Reddit, Replit, Revolut, Riot Games, Roblox, Ryanair, Shein, Shopify, Signal, Skillshare, Slack, Snapchat, SoundCloud, Spotify, Squarespace, Stack Overflow / Stack Exchange Accounts, Steam, Strava, Surfshark, Telegram, Temu, TikTok, Tinder, Trello, TripAdvisor, Tumblr, Tutamail, Twitch, Uber, Udemy, Vercel, Viber, Vimeo, Vinted, VK/ВКонтакте, WeChat, WeTransfer, WhatsApp, Wise, Wix, X, Xing, Yahoo!, Yandex, Yelp, YouTube, Zalando, Zoom`.split(", ");
const BY_DOMAIN = ["change.org", "chess.com", "mail.ru", "mastodon.social", "otto.de", "web.de", "wordpress.com"];

test("the directory: 137 services, the named ones in order, the others in alphabetical place", () => {
  const names = DELETION_ENTRIES.map((e) => e.name);
  expect(names).toHaveLength(137);
  expect(names.filter((name) => !BY_DOMAIN.includes(name))).toEqual(NAMED);
  const fold = (s: string) => s.toLowerCase();
  for (const name of BY_DOMAIN) {
    const at = names.indexOf(name);
    expect(at, name).toBeGreaterThan(0);
    expect(fold(names[at - 1]!) < fold(name) && fold(name) < fold(names[at + 1]!), name).toBe(true);
    expect(DELETION_ENTRIES[at]!.domains, name).toContain(name);
  }
});

test("difficulties, addresses and domains", () => {
  const counts: Record<string, number> = {};
  for (const e of DELETION_ENTRIES) counts[e.difficulty] = (counts[e.difficulty] ?? 0) + 1;
  expect(counts).toEqual({ easy: 88, medium: 28, hard: 17, limited: 1, impossible: 3 });

  const domains = DELETION_ENTRIES.flatMap((e) => e.domains);
  expect(new Set(domains).size).toBe(domains.length);
  expect(DELETION_DIRECTORY.size).toBe(domains.length);
  for (const e of DELETION_ENTRIES) {
    expect(new URL(e.url).protocol, e.name).toBe("https:");
    expect(e.domains.length, e.name).toBeGreaterThan(0);
    for (const d of e.domains) expect(d, e.name).toMatch(/^[a-z0-9-]+(\.[a-z0-9-]+)+$/);
  }
});
