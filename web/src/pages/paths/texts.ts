// Every text of the exposure paths page; the shared pieces it shows carry their own.
export const texts = {
  title: "Exposure paths",
  lead: "Chains of public signals that could connect your identities, strongest first. Each shows how it forms and which fixes would break it.",
  emptyTitle: "No exposure paths under this lens",
  emptyDescription:
    "Public signals don’t currently connect your identity groups or reach sensitive details for this kind of observer.",
  crossGroup: (a: string, b: string) => `${a} to ${b}`,
  sensitive: "Sensitive detail reachable",
  unknownGroup: "Unknown",
  strength: (n: number) => `Strength ${n}`,
  breaksWith: "Breaks with:",
} as const;
