// Account record routes. users.me answers {id, email, displayName, createdAt}; the
// program relies on the strings `id` and `email`.
export const handlers = {
    'users.me': ({ user }) => ({
        id: user.id,
        email: user.email,
        displayName: user.displayName,
        createdAt: user.createdAt,
    }),
};
