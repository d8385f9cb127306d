// Public health routes. Their shapes are not fixed by the service contract: {status} objects.
export const handlers = {
    'health.live': () => ({ status: 'ok' }),
    'health.ready': () => ({ status: 'ready' }),
    'health.status': () => ({ status: 'operational', service: 'lumarth-service-double' }),
};
