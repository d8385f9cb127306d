// Every text of the split page; the shared pieces it shows carry their own.
export const texts = {
  title: "Split",
  lead: "Keep the parts of your online life apart. Tell Lumarth which identities should stay unlinked, and see what connects them now.",

  groups: "Identity groups",
  nothingAssigned: "Nothing assigned yet",
  rename: "Rename",
  groupName: "Group name",
  save: "Save",
  cancel: "Cancel",
  delete: "Delete",
  deleteGroup: "Delete group",
  deleteQuestion: (name: string, members: number) =>
    members === 0
      ? `Delete “${name}”? Its separation choices are removed.`
      : members === 1
        ? `Delete “${name}”? Its 1 item stays in your graph without a group, and its separation choices are removed.`
        : `Delete “${name}”? Its ${members} items stay in your graph without a group, and its separation choices are removed.`,
  newGroup: "New group",
  addGroup: "Add group",

  connects: "What connects your groups",
  needTwo: "Add a second group to see how your identities connect.",
  pair: (a: string, b: string) => `${a} and ${b}`,
  keepSeparate: "Keep separate",
  linkingFine: "Linking is fine",
  paths: (n: number) => `${n} ${n === 1 ? "path" : "paths"}`,
  separate: "Separate",

  preflight: "Preflight",
  preflightText: "Before you sign up somewhere new, check a username against your own graph. Nothing is searched online.",
  username: "Username you plan to use",
  exactLinked: (groups: string) => `You already use this username — it links to your ${groups} identity.`,
  exact: "You already use this username.",
  similar: (labels: readonly string[]) =>
    `Close to “${labels.join("”, “")}”, which you already use. A very similar handle is easy to connect.`,
  fresh: "Not connected to anything in your graph. A fresh username keeps this identity separate.",
} as const;
