// Where the start-up measurements begin: the page's own code has started. A module of its own
// so that nothing the first call needs is evaluated before it.
performance.mark('vorna:script');
