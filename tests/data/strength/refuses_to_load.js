// A script whose evaluation fails before it defines anything.
throw new Error('the stub refuses to load');
