// Loads cleanly but offers nothing to call.
var passwordsStrength = { score: 4 };
