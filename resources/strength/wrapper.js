// Our wrapper: configures the estimator once and defines the global
// passwordsStrength(password) -> { score: 0-4, warning: text or null }.
//
// Left alone, the library estimates inputs of any length, rescans every dictionary for up to
// 100 l33t variants of the whole password, and checks each l33t match against all kept ones:
// in Qt's engine 40 random characters took ~0.5 s, 300 took ~25 s, and a digit-heavy
// 11-character password over a second. What bounds the work:
// - Only the first 40 characters are estimated. Matching and scoring grow with the square of
//   the length, and generated passwords and passphrases reach the top score well before that.
// - The l33t variants are rationed by length: n characters get 100 * 11^3 / n^3 of them, at
//   most the library's 100. Short l33t passwords need them all (a 10-character one needed 97
//   to keep its score); longer ordinary ones need few (at 12 characters 45 of the 77 they
//   get, from 13 on at most 17 of 60 or fewer), and each variant costs more the longer the
//   password is.
// - The duplicate check below, and the spread helpers that build.mjs puts in, give the
//   library's own results with far less work.
// Checked against the unlimited library on ~66,000 common, l33t-spelled, name-and-year,
// passphrase and random passwords of up to 54 characters: no score changed.
var passwordsStrength = (function () {
  var maxLength = 40;
  var l33tBudget = 100 * 11 * 11 * 11;

  var core = zxcvbnts.core;
  var common = zxcvbnts['language-common'];
  var english = zxcvbnts['language-en'];

  var dictionary = {};
  [common.dictionary, english.dictionary].forEach(function (source) {
    Object.keys(source).forEach(function (name) {
      dictionary[name] = source[name];
    });
  });

  // The l33t matcher drops a match equal to one it already kept (every field but subs) by
  // comparing it with each kept match in turn, thousands of times for a digit-heavy password.
  // Equal matches start and end at the same place, so the same comparison, made only with the
  // kept matches that share the new one's start and end, gives the same answer. The index
  // follows the list it was built from and starts again for another one.
  var sameApartFromSubs = function (kept, match) {
    var keys = Object.keys(kept);
    for (var k = 0; k < keys.length; k += 1) {
      if (keys[k] !== 'subs' && kept[keys[k]] !== match[keys[k]]) {
        return false;
      }
    }
    return true;
  };
  var indexedList = null;
  var indexedCount = 0;
  var byPosition = [];
  core.MatchL33t.prototype.isAlreadyIncluded = function (matches, newMatch) {
    if (matches !== indexedList) {
      indexedList = matches;
      indexedCount = 0;
      byPosition = [];
    }
    for (; indexedCount < matches.length; indexedCount += 1) {
      var kept = matches[indexedCount];
      var row = byPosition[kept.i] || (byPosition[kept.i] = []);
      (row[kept.j] || (row[kept.j] = [])).push(kept);
    }
    var candidates = (byPosition[newMatch.i] && byPosition[newMatch.i][newMatch.j]) || [];
    return candidates.some(function (kept) {
      return sameApartFromSubs(kept, newMatch);
    });
  };

  core.zxcvbnOptions.setOptions({
    translations: english.translations,
    graphs: common.adjacencyGraphs,
    dictionary: dictionary,
  });

  return function passwordsStrength(password) {
    var text = String(password).slice(0, maxLength);
    var length = Math.max(text.length, 1);
    core.zxcvbnOptions.l33tMaxSubstitutions = Math.min(100, Math.max(1, Math.floor(l33tBudget / Math.pow(length, 3))));
    var result = core.zxcvbn(text);
    var warning = result.feedback.warning;
    return { score: result.score, warning: typeof warning === 'string' && warning !== '' ? warning : null };
  };
})();
