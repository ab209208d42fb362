// Only what the wrapper uses, so that the asynchronous API drops out of the bundle together
// with the helpers its lowering would need. MatchL33t is not part of core's public API: the
// wrapper replaces its duplicate check.
import { zxcvbn, zxcvbnOptions } from '@zxcvbn-ts/core';
import MatchL33t from '@zxcvbn-ts/core/dist/matcher/dictionary/variants/matching/l33t.esm.js';
import { adjacencyGraphs, dictionary as commonDictionary } from '@zxcvbn-ts/language-common';
import { dictionary as englishDictionary, translations } from '@zxcvbn-ts/language-en';

export var zxcvbnts = {
  core: { zxcvbn, zxcvbnOptions, MatchL33t },
  'language-common': { adjacencyGraphs, dictionary: commonDictionary },
  'language-en': { dictionary: englishDictionary, translations },
};
