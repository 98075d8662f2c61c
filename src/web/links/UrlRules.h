// The URL rules of the toolkit: taking a web address apart with plain text rules, as free functions
// over views. No percent-decoding, no validation, no parsing beyond the searches described here.
// Searches are case-sensitive and leftmost unless a comment says otherwise; lower-casing changes A to
// Z only; trimming removes characters with codes up to 0x20 at both ends. None of these functions
// throws for any input, and all read nothing but their argument and the fixed suffix list, so any
// thread may call them.
//
// An answer that is a piece of the argument comes back as a view into it (valid as long as the
// argument's text is); the others are new texts. TMyHTML's GetHostname, GetURLPath, GetURLFileName,
// GetDomainName, GetDomainMainName and IsWebPageFile forward to these; link resolution and the crawler
// call them directly.
#pragma once

#include <string>
#include <string_view>

class TStringList;

// The 49 domain suffixes, each with its leading ".": the 24 generic names (.com, .net, .org, ...),
// each of them followed by .cn, and .cn itself, longest first; for equal lengths the order is the one
// that the exchange sort building the list leaves, and DomainName depends on it. Look-ups with the
// list's IndexOf ignore letter case. Built once, never changed.
const TStringList& DomainSuffixes();

// The scheme-and-host part of Url: everything up to and including its first "://", followed by what
// comes after it up to (without) the next "/". Scheme, user part, port and letter case stay, and so
// does a query that no "/" precedes. Without "://" the text is cut before its first "/". Nothing is
// trimmed.
//
//   "http://www.example.com:8080/p"                 -> "http://www.example.com:8080"
//   "http://www.example.com?x=1"                    -> "http://www.example.com?x=1"
//   "www.example.com/go?u=http://www.example.net/"  -> "www.example.com/go?u=http://www.example.net"
//     (the first "://" lies in the query)
//   "http://" -> "http://"    "/a/b" -> ""
std::u16string_view HostPart(std::u16string_view Url);

// Url up to and including its last "/". When Url has no "/", or that prefix ends with "://" (an
// address without a path), Url followed by "/".
//
//   "http://www.example.com/a/b.html" -> "http://www.example.com/a/"
//   "http://www.example.com"          -> "http://www.example.com/"
//   "page.html" -> "page.html/"       "" -> "/"
//   "http://www.example.com/a/b.php?x=/y" -> "http://www.example.com/a/b.php?x=/" (the last "/" wins,
//     even inside a query)
std::u16string UrlPath(std::u16string_view Url);

// The text after the last "/" of Url, cut before its first "?" and trimmed; empty when Url has no "/"
// at all.
//
//   "http://www.example.com/a.php?id=1" -> "a.php"    "http://www.example.com" -> "www.example.com"
//   "http://www.example.com/dir/" -> ""               "index.html" -> "" (no "/")
//   "http://www.example.com/a.php?x=1/2" -> "2"
std::u16string_view UrlFileName(std::u16string_view Url);

// The registrable domain of HostName, which may be a whole address: take its scheme-and-host part
// (HostPart), drop everything up to and including its first ":" and any leading "/"; call that Host.
// Remove every occurrence of each domain suffix from Host, in the order of DomainSuffixes (anywhere,
// not only at the end, and case-sensitively, so upper-case hosts lose nothing); the last "."-separated
// label of what remains is the main name (DomainMainName). The answer is Host from the first
// occurrence of that label to the end, or all of Host when the label does not occur in it. Host is not
// trimmed here.
//
//   "http://www.example.com.cn/x" -> "example.com.cn"   "news.example.com" -> "example.com"
//   "http://www.example.com:8080/" -> "www.example.com:8080" (main name "example:8080" is not in Host)
//   "www.example.com:8080" -> "8080" (without a scheme the ":" cut removes the host name)
//   "www.comexample.com" -> "www.comexample.com" (".com" also goes from "comexample")
//   "WWW.EXAMPLE.COM" -> "COM"    "http://192.168.1.10/a" -> "10"    "" -> ""
std::u16string_view DomainName(std::u16string_view HostName);

// The main name of HostName: the label that DomainName looks for, computed the same way except that
// Host is trimmed before the suffixes are removed. Labels are split at ".", and CR, LF and a NUL
// (which ends the text) split them too; the last one is the answer, empty when there is none. Not a
// piece of HostName in general, since suffixes go from inside it too.
//
//   "http://www.example.com.cn/x" -> "example"   "bbs.example.org.cn" -> "example"
//   "http://www.example.com:8080/" -> "example:8080"   "www.comexample.com" -> "wwwexample"
//   "WWW.EXAMPLE.COM" -> "COM"   "http://192.168.1.10/a" -> "10"   "" -> ""
std::u16string DomainMainName(std::u16string_view HostName);

// Whether Url names a web page, judged by its path alone. After trimming, Url is cut before its first
// "?" or "#", so that a query or a fragment changes nothing (a blank or empty text, or one that the
// cut leaves empty, is no page):
//   1. true when the file name (UrlFileName) has one of the extensions .asp .aspx .php .html .htm
//      .shtml .shtm .do .xml, in any letter case (Unicode case folding: a long s reads as "s");
//   2. otherwise the final piece of the address is taken: the text after the last "/" that is not the
//      last character (a closing "/" stays on it). It is a page when it is empty or has no "." (a
//      directory, an extension-less name), or when its extension, without the ".", lower-cased and
//      trimmed, is a domain suffix in any letter case (a bare host name).
// The extension of a name is the part from its last "." on, none when a "\" or ":" follows that ".".
//
//   pages: "http://www.example.com/a/B.PHP", ".../read.asp?x=a.b", ".../dir/", ".../dir",
//          "http://www.example.com", "http://www.example.com.cn", ".../a.html#top", ".../os.html#os.open",
//          ".../dir/?x=1.gif"
//   not:   "http://www.example.com/" (its final piece has the extension ".com/"), ".../logo.gif",
//          ".../a.txt?b.html", ".../logo.gif#a.html", "   ", "?a.html"
bool IsWebPageUrl(std::u16string_view Url);

// Whether Link begins, at its very first character, with a scheme other than http and https: an ASCII
// letter, then ASCII letters, digits, "+", "-" or ".", then ":"; the scheme is compared ignoring letter
// case. Such a link names something no crawl fetches ("mailto:", "tel:", "ftp:", "data:", "news:",
// "javascript:"); a blank in front of it defeats the test, as it does in a browser's address bar.
//
//   "mailto:a@example.com", "TEL:+1", "ftp://h/a.html", "x-y.z+1:p" -> true
//   "http://h/", "HTTPS://h/", "http:a.html", "/a:b", " mailto:a@b.c", "a.html", "1a:b", ":x" -> false
bool StartsWithOtherScheme(std::u16string_view Link);

// Url without its fragment: cut before its first "#". What a crawl looks up, records and fetches for
// a page, so that every spelling of one document with another fragment is the same page.
//   "http://h/a.html#top" -> "http://h/a.html"    "http://h/a.html?x#y#z" -> "http://h/a.html?x"
std::u16string_view WithoutFragment(std::u16string_view Url);
