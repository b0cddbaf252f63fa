#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../../bench/video_page_fixture.h"
#include "local_resolver/canonical_scan.h"
#include "local_resolver/extract.h"
#include "local_resolver/http_status.h"
#include "text/utf8.h"

namespace lr = solvane::local_resolver;
using namespace std::literals;

namespace {

// ---------------------------------------------------------------------------------
// HTTP status

TEST(ReasonPhrase, NamesEveryRegisteredCodeAndNothingElse) {
  const std::vector<int> registered = {100, 101, 102, 103, 200, 201, 202, 203, 204, 205, 206, 207, 208, 226, 300, 301,
                                       302, 303, 304, 305, 307, 308, 400, 401, 402, 403, 404, 405, 406, 407, 408, 409,
                                       410, 411, 412, 413, 414, 415, 416, 417, 418, 421, 422, 423, 424, 425, 426, 428,
                                       429, 431, 451, 500, 501, 502, 503, 504, 505, 506, 507, 508, 510, 511};
  for (int status = -1; status <= 1000; ++status) {
    const bool known = std::find(registered.begin(), registered.end(), status) != registered.end();
    EXPECT_EQ(lr::reason_phrase(status) != "<unknown status code>", known) << status;
  }
}

TEST(ReasonPhrase, UsesTheStandardWording) {
  const std::vector<std::pair<int, std::string_view>> cases = {{100, "Continue"},
                                                               {103, "Early Hints"},
                                                               {200, "OK"},
                                                               {203, "Non-Authoritative Information"},
                                                               {207, "Multi-Status"},
                                                               {226, "IM Used"},
                                                               {302, "Found"},
                                                               {308, "Permanent Redirect"},
                                                               {404, "Not Found"},
                                                               {407, "Proxy Authentication Required"},
                                                               {413, "Payload Too Large"},
                                                               {414, "URI Too Long"},
                                                               {416, "Range Not Satisfiable"},
                                                               {418, "I'm a teapot"},
                                                               {421, "Misdirected Request"},
                                                               {422, "Unprocessable Entity"},
                                                               {425, "Too Early"},
                                                               {431, "Request Header Fields Too Large"},
                                                               {451, "Unavailable For Legal Reasons"},
                                                               {500, "Internal Server Error"},
                                                               {505, "HTTP Version Not Supported"},
                                                               {508, "Loop Detected"},
                                                               {511, "Network Authentication Required"},
                                                               {306, "<unknown status code>"},
                                                               {299, "<unknown status code>"},
                                                               {599, "<unknown status code>"}};
  for (const auto& [status, phrase] : cases) EXPECT_EQ(lr::reason_phrase(status), phrase) << status;
}

TEST(StatusFailureDetail, QuotesUrlStatusAndPhrase) {
  EXPECT_EQ(lr::status_failure_detail("https://www.youtube.com/@x", 404),
            "https://www.youtube.com/@x returned HTTP 404 Not Found");
  EXPECT_EQ(lr::status_failure_detail("https://www.youtube.com/watch?v=abcdefghijk&t=1", 503),
            "https://www.youtube.com/watch?v=abcdefghijk&t=1 returned HTTP 503 Service Unavailable");
  EXPECT_EQ(lr::status_failure_detail("https://youtu.be/x", 599),
            "https://youtu.be/x returned HTTP 599 <unknown status code>");
  EXPECT_EQ(lr::status_failure_detail("https://youtu.be/x", 42),
            "https://youtu.be/x returned HTTP 042 <unknown status code>");
}

// ---------------------------------------------------------------------------------
// Canonical link

std::string describe(const std::optional<lr::CanonicalLink>& link) {
  if (!link) return "none";
  if (!link->href) return "no href";
  return "href=" + *link->href;
}

std::string describe(const lr::CanonicalLinkResult& result) {
  if (!result) return "error: " + result.error().display();
  return describe(*result);
}

// Every way to the answer, each compared with the parse of the whole document; the
// head scan only where it decides. Returns the full parse's answer.
std::string check_all_ways(const std::string& html, const std::string& context) {
  const std::string full = describe(lr::first_canonical_link_full_parse(html));
  EXPECT_EQ(describe(lr::find_first_canonical_link(html)), full) << context;
  if (!lr::may_hold_canonical_link(html)) {
    EXPECT_EQ(full, "none") << context << " (candidate test)";
  }
  if (const auto decided = lr::scan_head_for_canonical_link(html)) {
    EXPECT_EQ(describe(*decided), full) << context << " (head scan)";
  }
  EXPECT_EQ(describe(lr::first_canonical_link_full_parse(lr::shorten_text_for_parse(html))), full)
      << context << " (shortened text)";
  return full;
}

struct LinkCase {
  const char* name;
  std::string html;
  std::string expected;  // as describe() writes it
};

TEST(FirstCanonicalLink, FollowsTheParsedDocument) {
  const std::vector<LinkCase> cases = {
      {"in the head", "<!DOCTYPE html><html><head><link rel=\"canonical\" href=\"A\"></head><body></body></html>",
       "href=A"},
      {"no link at all", "<!DOCTYPE html><p>hello", "none"},
      {"empty document", "", "none"},
      {"other rel values",
       "<link rel=stylesheet href=S><link rel=\"canonical icon\" href=I><link rel=\" canonical\" href=W>", "none"},
      {"upper-case tag, attribute names and value", "<LINK REL=CANONICAL HREF=U>", "href=U"},
      {"value in mixed case on an HTML element", "<link rel=\"Canonical\" href=M>", "href=M"},
      {"only the first is looked at", "<head><link rel=canonical><link rel=canonical href=B></head>", "no href"},
      {"first duplicate attribute wins", "<link rel=x rel=canonical href=A><link rel=canonical href=B href=C>",
       "href=B"},
      {"character references", "<link rel=\"&#99;anonical\" href=\"/a?x=1&amp;y=2\">", "href=/a?x=1&y=2"},
      {"quoted > inside a value", "<link rel='canonical' href='>x'><link rel=canonical href=Z>", "href=>x"},
      {"self-closing with unquoted value", "<link rel=canonical href=A/>", "href=A/"},
      {"solidus right after the name", "<link/rel=canonical href=S>", "href=S"},
      {"no head or html tags", "<link rel=canonical href=A><p>x</p>", "href=A"},
      {"after </head>, before <body>: put in the head",
       "<head><link rel=stylesheet></head>\n<link rel=canonical href=H><body>", "href=H"},
      {"head link beats a later body link", "<head><link rel=canonical href=H></head><body><link rel=canonical href=B>",
       "href=H"},
      {"in the body only", "<body><p>text<link rel=canonical href=B></p>", "href=B"},
      {"after </html>", "<html><head></head><body></body></html><link rel=canonical href=A>", "href=A"},
      {"in a comment", "<!-- <link rel=canonical href=C> --><link rel=canonical href=R>", "href=R"},
      {"in a script", "<script>var s = '<link rel=canonical href=J>';</script><link rel=canonical href=R>", "href=R"},
      {"in a script, with an unbalanced quote",
       "<script>x = \"<link rel='canonical\";</script><link rel=canonical href=R>", "href=R"},
      {"in a style sheet", "<style>/* <link rel=canonical href=S> */</style><link rel=canonical href=R>", "href=R"},
      {"in a title", "<title><link rel=canonical href=T></title><link rel=canonical href=R>", "href=R"},
      {"in a textarea", "<body><textarea><link rel=canonical href=T></textarea><link rel=canonical href=R>", "href=R"},
      {"in an xmp and an iframe",
       "<body><xmp><link rel=canonical href=X></xmp><iframe><link rel=canonical href=I></iframe><link rel=canonical "
       "href=R>",
       "href=R"},
      {"in an attribute value", "<meta content='<link rel=canonical href=M>'><link rel=canonical href=R>", "href=R"},
      {"in a CDATA section of SVG", "<svg><![CDATA[<link rel=canonical href=D>]]></svg><link rel=canonical href=R>",
       "href=R"},
      {"after plaintext", "<body><plaintext><link rel=canonical href=P>", "none"},
      {"in template contents in the head",
       "<head><template><link rel=canonical href=T></template><link rel=canonical href=R></head>", "href=R"},
      {"in template contents after </head>",
       "</head><template><link rel=canonical href=T></template><link rel=canonical href=R>", "href=R"},
      {"in nested template contents",
       "<body><template><div><template><link rel=canonical href=T></template></div></template><link rel=canonical "
       "href=R>",
       "href=R"},
      {"in a noscript of the head (parsed without scripting)",
       "<head><noscript><link rel=canonical href=N></noscript><link rel=canonical href=R>", "href=N"},
      {"in a noscript of the body", "<body><noscript><link rel=canonical href=N></noscript><link rel=canonical href=R>",
       "href=N"},
      {"SVG link matches the type selector", "<body><svg><link rel=canonical href=G></svg><link rel=canonical href=R>",
       "href=G"},
      {"SVG link compares the value exactly", "<body><svg><link rel=Canonical href=G></svg><link rel=canonical href=R>",
       "href=R"},
      {"SVG link whose href is an xlink attribute", "<body><svg><link rel=canonical xlink:href=X></svg>", "no href"},
      {"MathML link", "<body><math><link rel=canonical href=M></math>", "href=M"},
      {"HTML link in foreignObject", "<body><svg><foreignObject><link rel=Canonical href=F></foreignObject></svg>",
       "href=F"},
      {"foster-parented before a table",
       "<body><table><tr><td>x</td></tr><link rel=canonical href=F></table><link rel=canonical href=R>", "href=F"},
      {"foster-parented before an earlier sibling table",
       "<body><div><table></table><table><link rel=canonical href=F></table></div>", "href=F"},
      {"in a select: ignored", "<body><select><link rel=canonical href=S></select><link rel=canonical href=R>",
       "href=R"},
      {"body removed by a frameset", "<div><link rel=canonical href=A></div><frameset></frameset>", "none"},
      {"frameset after a head link",
       "<head><link rel=canonical href=H></head><frameset><link rel=canonical href=F></frameset>", "href=H"},
      {"moved by the adoption agency", "<body><a><div><link rel=canonical href=A></a><link rel=canonical href=R>",
       "href=A"},
      {"tag cut off by the end of the text", "<head><link rel=canonical href=A", "none"},
      {"NUL in the tag name", std::string("<link\0 rel=canonical href=A><link rel=canonical href=R>"sv), "href=R"},
      {"NUL starting an attribute name: U+FFFD in the name, so no rel",
       std::string("<link\t\0rel=canonical><link rel=canonical href=R>"sv), "href=R"},
      {"NUL starting an attribute name, in the body", std::string("<body><link \0rel=canonical href=A>"sv), "none"},
      {"NUL-named attribute before the real rel", std::string("<body><link \0rel=x rel=canonical href=A>"sv), "href=A"},
      {"NUL-named attribute before a referenced rel",
       std::string("<body><link \0rel=x rel=&#99;anonical href=&#65;>"sv), "href=A"},
      {"NUL inside an href", std::string("<body><link rel=canonical href='a\0b'>"sv), "href=a\uFFFDb"},
      {"NUL inside the tag name", std::string("<body><link\0x rel=canonical href=A><link rel=canonical href=R>"sv),
       "href=R"},
      {"ill-formed UTF-8 in an href read as U+FFFD", "<link\trel=canonical\nhref=\xFF>", "href=\uFFFD"},
      {"ill-formed UTF-8 in a body href",
       "<body><link rel=canonical href=\"a\xE2\x82"
       "b\">",
       "href=a\uFFFDb"},
      {"candidate text in a script before the real one, twice",
       "<head><script>a='<link rel=canonical href=1>';b='<link rel=canonical href=2>'</script><meta><link "
       "rel=canonical href=R>",
       "href=R"},
      // "</>" in text is nothing but a parse error; gumbo alone would lose the next tag.
      {"end tag without a name before the link, in the body", "></><link rel=canonical href=B>", "href=B"},
      {"end tag without a name after the head", "<head></head></><link rel=canonical href=H>", "href=H"},
      {"end tag without a name after a title", "<title>a</title></><link rel=canonical href=T>", "href=T"},
      {"end tag without a name before a formatting element", "x</><b><link rel=canonical href=F>", "href=F"},
      {"\"</>\" inside a quoted href is kept", "<link rel=canonical href=\"/a</>b\">", "href=/a</>b"},
      {"\">\" of \"</>\" ends an unquoted href", "<link rel=canonical href=/a</>b>", "href=/a</"},
  };
  for (const LinkCase& c : cases) EXPECT_EQ(check_all_ways(c.html, c.name), c.expected) << c.name << " (full parse)";
}

// The head scan follows the tokenizer exactly through what a head holds.
TEST(FirstCanonicalLink, HeadScanReadsHeadContentLikeTheParser) {
  const std::vector<LinkCase> cases = {
      {"doctype with > in a quoted identifier", "<!DOCTYPE html PUBLIC \"a>b\" \"c\"><link rel=canonical href=A>",
       "href=A"},
      {"empty comment <!-->", "<!--><link rel=canonical href=A>-->", "href=A"},
      {"empty comment <!--->", "<!---><link rel=canonical href=A>", "href=A"},
      {"comment closed by --!>", "<!-- x --!><link rel=canonical href=A>", "href=A"},
      {"-- > does not close a comment", "<!-- -- ><link rel=canonical href=B> --><link rel=canonical href=A>",
       "href=A"},
      {"<!--!> does not close a comment", "<!--!><link rel=canonical href=B>--><link rel=canonical href=A>", "href=A"},
      {"<!----> and <!----->", "<!----><!-----><link rel=canonical href=A>", "href=A"},
      {"nested comment opening", "<head><!-- <!-- <link rel=canonical href=B> --><link rel=canonical href=A>",
       "href=A"},
      {"script escapes",
       "<script><!--<script></script><link rel=canonical href=B></script>--></script><link rel=canonical href=A>",
       "href=A"},
      {"script end tag needs a delimiter",
       "<script></scripty><link rel=canonical href=B></script ><link rel=canonical href=A>", "href=A"},
      {"script end tag with a quoted >", "<script></script x='>'><link rel=canonical href=A>", "href=A"},
      {"script end tag in capitals", "<script>1</SCRIPT/><link rel=canonical href=A>", "href=A"},
      {"self-closing script start tag still holds text",
       "<script/><link rel=canonical href=B></script><link rel=canonical href=A>", "href=A"},
      {"style end tag in capitals", "<style></STYLE><link rel=canonical href=A>", "href=A"},
      {"title end tag with attributes", "<title>a</title b=c><link rel=canonical href=A>", "href=A"},
      {"noframes", "<noframes><link rel=canonical href=B></noframes><link rel=canonical href=A>", "href=A"},
      {"second <html>", "<html><html lang=en><link rel=canonical href=A>", "href=A"},
      {"second <head>", "<head><head><link rel=canonical href=A>", "href=A"},
      {"noscript at the top", "<noscript><link rel=canonical href=N></noscript><link rel=canonical href=A>", "href=N"},
      {"noscript left by body content", "<head><noscript><p><link rel=canonical href=N>", "href=N"},
      {"noscript with a style", "<head><noscript><style>x</style></noscript><link rel=canonical href=A>", "href=A"},
      {"stray end tags in the head", "<head></foo></noscript><link rel=canonical href=A>", "href=A"},
      {"character reference between head tags", "<head>&#32;<link rel=canonical href=A>", "href=A"},
      {"text between head tags", "<head>x<link rel=canonical href=A>", "href=A"},
      {"byte order mark", "\xEF\xBB\xBF<link rel=canonical href=A>", "href=A"},
      {"character reference in href", "<link rel=canonical href=\"a&amp;b\">", "href=a&b"},
      {"CR LF in a quoted href", "<link rel=canonical href=\"a\r\nb\">", "href=a\nb"},
      {"upper-case rel value in the head", "<meta charset=utf-8><link rel=CANONICAL href=A>", "href=A"},
      {"head content only, no canonical link", "<!DOCTYPE html><html><head><meta charset=utf-8><title>x</title>",
       "none"},
      {"canonical link after </head>", "<head><meta></head><link rel=canonical href=A>", "href=A"},
      {"canonical link after a template",
       "<head><template><link rel=canonical href=T></template><link rel=canonical href=A>", "href=A"},
  };
  for (const LinkCase& c : cases) EXPECT_EQ(check_all_ways(c.html, c.name), c.expected) << c.name << " (full parse)";
  // The scan decides the plain cases by itself.
  for (
      const std::string_view html :
      {"<!DOCTYPE html><html lang=en><head><meta charset=utf-8><script>if (a<b) x='</scrip';</script><link rel=canonical href=A>"sv,
       "<!-- x --><link rel=Canonical href=A><body>"sv}) {
    const auto decided = lr::scan_head_for_canonical_link(html);
    ASSERT_TRUE(decided.has_value()) << html;
    EXPECT_EQ(describe(*decided), "href=A") << html;
  }
}

// A head whose last construct runs to the end of the text: no token follows, so the
// scan decides that there is no canonical link, as the parse does.
TEST(FirstCanonicalLink, HeadScanDecidesWhenTheTextEndsInsideAConstruct) {
  for (const std::string_view html :
       {"<head><!-- <link rel=canonical href=C>"sv, "<!DOCTYPE html <link rel=canonical href=D>"sv,
        "<script>x<link rel=canonical href=S>"sv, "<script>x</script"sv, "<title>t<link rel=canonical href=T>"sv,
        "<meta><link rel=canonical href=A"sv, "<head><body x='<link rel=canonical href=B>"sv, "<meta></head"sv,
        "<meta><"sv, "<meta></"sv}) {
    const auto decided = lr::scan_head_for_canonical_link(html);
    ASSERT_TRUE(decided.has_value()) << html;
    EXPECT_EQ(describe(*decided), "none") << html;
    EXPECT_EQ(check_all_ways(std::string(html), std::string(html)), "none") << html;
  }
  // A script escape still leaves it to the parser.
  EXPECT_FALSE(lr::scan_head_for_canonical_link("<script><!--<script><link rel=canonical href=S>").has_value());
}

// Past the head, the scan reads on while every element is appended where the
// parser stands, and leaves the rest to the parser.
TEST(FirstCanonicalLink, BodyScanDecidesAppendOnlyPages) {
  struct ScanCase {
    std::string html;
    std::optional<std::string> decided;  // as describe() writes it; nullopt: left to the parser
  };
  const std::vector<ScanCase> cases = {
      {"<div>x<link rel=canonical href=B>", "href=B"},
      {"<head><title>t</title></head><body><p>text</p><link rel=canonical href=B>", "href=B"},
      {"<div>x</head></body></html><link rel=canonical href=A>", "href=A"},
      {"<p>x</p><link rel=canonical href=B><frameset>", "href=B"},
      {"<div>x<textarea><link rel=canonical href=T></textarea><link rel=canonical href=R>", "href=R"},
      {"<div>x<plaintext><link rel=canonical href=P>", "none"},
      {"<div>x<!-- <link rel=canonical href=C>", "none"},
      {"<div>x<li><h1></span><br></p><img><link rel=canonical href=R>", "href=R"},
      {"<body><link rel=canonical href=B>", "href=B"},
      {"</head>\n<meta><link rel=canonical href=H><body>", "href=H"},
      // The frameset-ok flag may still be "ok": a later <frameset> would remove the body.
      {"<div><link rel=canonical href=B><frameset>", std::nullopt},
      {"<div>&#32;&Tab;<link rel=canonical href=B><frameset>", std::nullopt},
      // Formatting elements: re-opened, or moved by the adoption agency, the elements
      // keep their order.
      {"<div>x<b><link rel=canonical href=B>", "href=B"},
      {"<p>x<b>1<div>2</b>3<link rel=canonical href=B>", "href=B"},
      {"<b><i><p>x</b><link rel=canonical href=C></i><link rel=canonical href=D>", "href=C"},
      {"<p>x<a><div><a><link rel=canonical href=A>", "href=A"},
      {"<p><b id=1><i>x</p><link rel=canonical href=R>y", "href=R"},
      {"<b>x<nobr><div><nobr><link rel=canonical href=N></b>", "href=N"},
      {"<b><p>x<link rel=canonical href=F></b><frameset>", "href=F"},
      {"<b><link rel=canonical href=F></b><frameset>", std::nullopt},
      // Elements that the tree builder moves across others, or hides.
      {"<div>x<b><table><link rel=canonical href=B>", std::nullopt},
      {"<div>x<table><link rel=canonical href=B>", std::nullopt},
      {"<div>x<template><link rel=canonical href=B>", std::nullopt},
      {"<div>x<svg><link rel=canonical href=B>", std::nullopt},
      {"<div>x<script><!--<script><link rel=canonical href=B>", std::nullopt},
      {"<head>&#32;<link rel=canonical href=H>", std::nullopt},
  };
  for (const ScanCase& c : cases) {
    const auto decided = lr::scan_head_for_canonical_link(c.html);
    EXPECT_EQ(decided ? std::optional<std::string>(describe(*decided)) : std::nullopt, c.decided) << c.html;
    check_all_ways(c.html, c.html);
  }
}

// A canonical link of its own, in a random spelling, with a unique href.
std::string random_canonical_link(solvane::bench::FixtureRandom& random, int serial) {
  const std::string href = "L" + std::to_string(serial);
  switch (random.below(7)) {
    case 0: return "<link rel=canonical href=" + href + ">";
    case 1: return "<LINK REL=\"Canonical\" HREF=\"" + href + "\"/>";
    case 2: return "<link href='" + href + "' rel='canonical'>";
    case 3: return "<link rel=canonical>";
    case 4: return "<link rel=\"&#99;anonical\" href=\"" + href + "&amp;x\">";
    case 5: return "<link rel=x rel=canonical href=" + href + ">";
    default: return "<link\nrel=canonical\thref=" + href + " data-x=\">\">";
  }
}

// Fragments chosen to stress the places where the tokenizer hides tags and the tree
// builder moves, drops, re-parents or hides nodes.
const std::vector<std::string_view> kSoup = {
    "<!DOCTYPE html>",
    "<html>",
    "<head>",
    "</head>",
    "<body>",
    "</body>",
    "</html>",
    " ",
    "text",
    "\n",
    "<meta charset=utf-8>",
    "<title>t</title>",
    "<title><link rel=canonical href=T></title>",
    "<script>s='<link rel=canonical href=S>'</script>",
    "<script>",
    "</script>",
    "<style>",
    "</style>",
    "<!--",
    "-->",
    "<!-- <link rel=canonical href=C> -->",
    "<noscript>",
    "</noscript>",
    "<template>",
    "</template>",
    "<svg>",
    "</svg>",
    "<math>",
    "</math>",
    "<foreignObject>",
    "</foreignObject>",
    "<![CDATA[",
    "]]>",
    "<table>",
    "</table>",
    "<tr>",
    "<td>",
    "</td>",
    "<caption>",
    "<colgroup>",
    "<select>",
    "</select>",
    "<a>",
    "</a>",
    "<b>",
    "</b>",
    "<nobr>",
    "<i>",
    "</i>",
    "<div>",
    "</div>",
    "<p>",
    "</p>",
    "<frameset>",
    "</frameset>",
    "<frame>",
    "<noframes>",
    "</noframes>",
    "<textarea>",
    "</textarea>",
    "<plaintext>",
    "<link rel=stylesheet href=x>",
    "<link rel=canonical>",
    "<link rel='canonical' href='",
    "'>",
    "\"",
    "<base href=b>",
    "<xmp>",
    "</xmp>",
    "<iframe>",
    "</iframe>",
    "<object>",
    "</object>",
    "<li>",
    "<dd>",
    "<h1>",
    "</h1>",
    "<form>",
    "</form>",
    "<input>",
    "<br>",
    "</br>",
    "<LINK",
    ">",
    "<",
    "plain text, longer",
    "x<y<<",
    "a&amp;b",
    "&#0000065;",
    "&notit;",
    "&",
    "#",
    "=",
};

// Fragments of the kind a head holds, with the near-misses of the head scan.
const std::vector<std::string_view> kHeadish = {
    " ",
    "\n",
    "\r\n",
    "\f",
    "<meta charset=utf-8>",
    "<meta name=x content='<link rel=canonical href=M>'>",
    "<base href=/>",
    "<bgsound>",
    "<basefont/>",
    "<title>a<link rel=canonical href=T></title>",
    "<TITLE>x</TITLE >",
    "<style>a>b{}</style>",
    "<style><!--</style>",
    "<noframes><b></noframes>",
    "<script>if(a<b)c()</script>",
    "<script>s='<link rel=canonical href=S>'</script>",
    "<script><!--x--></script>",
    "<script><!--<script></script>--></script>",
    "<script></scripts></script>",
    "<script src=a.js></script x='>'>",
    "<script/></script>",
    "<!-- c -->",
    "<!-->",
    "<!--->",
    "<!-- --!>",
    "<!-- -- >-->",
    "<!--<!---->",
    "<!DOCTYPE html>",
    "<!doctype html public \"x>\">",
    "<noscript>",
    "</noscript>",
    "<noscript><link rel=stylesheet></noscript>",
    "</foo>",
    "</br>",
    "<link rel=icon href=i>",
    "<link rel=preload as=script href=p>",
    "<link rel=\"canonical icon\" href=n>",
    "<html lang=en>",
    "<head>",
    "</head>",
    "<template>",
    "</template>",
    "<body>",
    "<div>",
    "x",
    "&amp;",
    "&#32;",
    "<?php ?>",
    "<!x>",
    "</ >",
    "<svg>",
};

// Documents built at random; every way to the answer must agree with the parse of
// the whole document.
TEST(FirstCanonicalLink, AgreesWithAFullParseOnRandomDocuments) {
  solvane::bench::FixtureRandom random(7);
  int with_link = 0;
  for (int round = 0; round < 30000; ++round) {
    std::string html;
    int serial = 0;
    const std::size_t count = 1 + random.below(24);
    for (std::size_t i = 0; i < count; ++i) {
      html += random.below(4) == 0 ? random_canonical_link(random, ++serial)
                                   : std::string(kSoup[random.below(kSoup.size())]);
    }
    if (check_all_ways(html, testing::PrintToString(html)) != "none") ++with_link;
    if (testing::Test::HasFailure()) return;
  }
  // The generator must produce documents that have a canonical link most of the time.
  EXPECT_GT(with_link, 15000);
}

TEST(FirstCanonicalLink, AgreesWithAFullParseOnRandomHeads) {
  solvane::bench::FixtureRandom random(11);
  int decided_by_scan = 0;
  for (int round = 0; round < 30000; ++round) {
    std::string html;
    int serial = 0;
    if (random.below(2) == 0) html += "<!DOCTYPE html>";
    if (random.below(2) == 0) html += "<html lang=\"en\">";
    if (random.below(2) == 0) html += "<head>";
    const std::size_t head = random.below(12);
    for (std::size_t i = 0; i < head; ++i) {
      html += random.below(8) == 0 ? random_canonical_link(random, ++serial)
                                   : std::string(kHeadish[random.below(kHeadish.size())]);
    }
    html += random_canonical_link(random, ++serial);
    const std::size_t tail = random.below(10);
    for (std::size_t i = 0; i < tail; ++i) {
      html += random.below(4) == 0 ? random_canonical_link(random, ++serial)
                                   : std::string(kSoup[random.below(kSoup.size())]);
    }
    check_all_ways(html, testing::PrintToString(html));
    if (lr::scan_head_for_canonical_link(html)) ++decided_by_scan;
    if (testing::Test::HasFailure()) return;
  }
  // Most of these heads are plain enough for the scan to decide.
  EXPECT_GT(decided_by_scan, 9000);
}

// A page nested as deep as the budget allows (the budget of the parser's searches
// wants a page of start tags x start tags / 4 bytes, hence the comment) is
// parsed and released on a thread with a 256 KiB stack (releasing the tree must not
// recurse once per level).
TEST(FirstCanonicalLink, SurvivesDeepNestingOnASmallStack) {
  struct Job {
    std::string html;
    std::string result;
  } job;
  for (std::size_t i = 0; i + 10 < lr::kParseStartTagBudget; ++i) job.html += "<div>";
  job.html += "<link rel=canonical href=D>";
  job.html += "<!--" +
              std::string(lr::kParseStartTagBudget * lr::kParseStartTagBudget / lr::kParseWalkStepsPerByte, '-') +
              "-->";
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
  pthread_t thread;
  const auto run = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    j->result = describe(lr::find_first_canonical_link(j->html));
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &job), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(job.result, "href=D");
}

// An allocation failure while reading a page is an error of that page, not an abort:
// a fresh process (the death test re-runs the binary) with little address space left
// reads a page that needs a large parse.
void read_page_with_little_memory() {
  std::string page = "<body><table>";  // a table: the parser decides
  page.append(std::size_t{16} << 20, 'x');
  page += "<link rel=canonical href=A>";
  std::size_t mapped_pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%zu", &mapped_pages) != 1) mapped_pages = 0;
    std::fclose(statm);
  }
  if (mapped_pages == 0) std::_Exit(2);
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = mapped_pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + (std::size_t{8} << 20);
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
  const auto result = lr::read_channel_id(page);
  std::_Exit(!result && result.error().kind == lr::ResolverErrorKind::Parse ? 0 : 1);
}

TEST(FirstCanonicalLinkDeathTest, TurnsAllocationFailureIntoAnError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve address space of their own and stop on allocation failure";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit status 1: the page was read without error; 2, 3: the limit could not be set.
  EXPECT_EXIT(read_page_with_little_memory(), testing::ExitedWithCode(0), "");
}

TEST(FirstCanonicalLink, KeepsTheFullParseWithinItsBudget) {
  std::string tags;
  for (std::size_t i = 0; i <= lr::kParseStartTagBudget; ++i) tags += "<b>";
  // Needing the full parse and over the element budget: Parse, naming the budget.
  const auto over = lr::find_first_canonical_link("<body><table>" + tags + "<link rel=canonical href=A>");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, lr::ResolverErrorKind::Parse);
  EXPECT_NE(over.error().detail.find(std::to_string(lr::kParseStartTagBudget) + " possible start tags"),
            std::string::npos)
      << over.error().detail;
  const auto id = lr::read_channel_id("<body><table>" + tags + "<link rel=canonical href=A>");
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().kind, lr::ResolverErrorKind::Parse);
  // The same tags after a head that decides, or with no possible canonical link: no parse.
  EXPECT_EQ(describe(lr::find_first_canonical_link("<head><link rel=canonical href=H></head><body>" + tags)), "href=H");
  EXPECT_EQ(describe(lr::find_first_canonical_link("<body><table>" + tags + "<link rel=icon href=A>")), "none");
  // Re-opened formatting elements multiply the elements (100 clones for each "x").
  // The census refuses such a page (its formatting elements would make the parser
  // search the stack for every character); behind it, the parse alone stops at the
  // node budget of a page of this size.
  std::string reopened = "<div><link rel=canonical href=A><div>";
  for (int i = 0; i < 100; ++i) reopened += "<b id=" + std::to_string(i) + ">";
  reopened += "</div>";
  for (int i = 0; i < 150; ++i) reopened += "<div>x</div>";
  reopened += "<!--" + std::string(10000, '-') + "-->";
  const auto refused = lr::find_first_canonical_link(reopened);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, lr::ResolverErrorKind::Parse);
  const auto blown = lr::first_canonical_link_parse_within_budget(reopened);
  ASSERT_FALSE(blown.has_value());
  EXPECT_EQ(blown.error().kind, lr::ResolverErrorKind::Parse);
  EXPECT_EQ(lr::parse_node_budget(reopened.size()), lr::kParseNodeFloor);
  EXPECT_NE(blown.error().detail.find("budget of " + std::to_string(lr::kParseNodeFloor) + " nodes"), std::string::npos)
      << blown.error().detail;
  // Re-opened elements copy their attributes, which count too: 30 elements of 120
  // attributes re-opened 30 times would make 108,000 copies (84 ms of CPU for this
  // 100 KB page when only nodes were counted).
  std::string attributed = "<div><link rel=canonical href=A><div>";
  for (int i = 0; i < 30; ++i) {
    attributed += "<b";
    for (int a = 0; a < 120; ++a) attributed += " a" + std::to_string(a) + "=" + std::to_string(i);
    attributed += ">";
  }
  attributed += "</div>";
  for (int i = 0; i < 30; ++i) attributed += "<p>x</p>";
  attributed += "<!--" + std::string(100000 - attributed.size(), '-') + "-->";
  EXPECT_FALSE(lr::over_parse_budget(attributed).has_value());
  const auto copied = lr::find_first_canonical_link(attributed);
  ASSERT_FALSE(copied.has_value());
  EXPECT_NE(copied.error().detail.find("budget of " + std::to_string(lr::parse_node_budget(attributed.size())) +
                                       " nodes and attributes"),
            std::string::npos)
      << copied.error().detail;
  // The same elements in a page of 16 x the node budget get the whole budget: parsed.
  EXPECT_EQ(lr::parse_node_budget(lr::kParseNodeBudget * lr::kParseNodeBytes), lr::kParseNodeBudget);
  EXPECT_EQ(lr::parse_node_budget(std::size_t{32} << 20), lr::kParseNodeBudget);
  // Attributes: gumbo compares each with all earlier ones of its tag.
  std::string attributes = "<body><table><link rel=canonical";
  for (std::size_t i = 0; i <= lr::kParseTagAttributeBudget; ++i) attributes += " a" + std::to_string(i);
  const auto crowded = lr::find_first_canonical_link(attributes + ">");
  ASSERT_FALSE(crowded.has_value());
  EXPECT_NE(crowded.error().detail.find("attributes in one tag"), std::string::npos) << crowded.error().detail;
}

// Shapes on which the parser searches a deep stack of open elements for every tag,
// or for every character, are refused before parsing, with Parse naming the budget:
// unchecked, each costs the parser time that grows with the square of the page
// (2,500 "</x>" below 4,900 <span> took 0.6 s; 250,000 of them took 7 s, 20 s in
// <svg>). The same markup in moderation is parsed.
TEST(FirstCanonicalLink, RefusesPagesThatWouldMakeTheParserSearchDeepStacks) {
  const auto repeat = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  const std::string cell = "<body><table><td>";
  const std::string link = "<link rel=canonical href=A>";
  std::string formatting = cell;
  for (int i = 0; i < 3000; ++i) formatting += "<b id=" + std::to_string(i) + ">";
  struct Case {
    const char* name;
    std::string html;
    const char* expected;  // nullptr: refused
  };
  const std::vector<Case> cases = {
      {"end tags below many open elements", cell + repeat("<span>", 400) + repeat("</x>", 4000) + link, nullptr},
      {"end tags in foreign content", cell + "<svg>" + repeat("<g>", 400) + repeat("</x>", 4000) + link, nullptr},
      {"text below a formatting element on a deep stack",
       cell + repeat("<div>", 600) + "<b>" + std::string(100000, 'x') + link, nullptr},
      {"formatting elements, each compared with the earlier ones", formatting + link, nullptr},
      {"a few end tags below a few open elements", cell + repeat("<span>", 40) + repeat("</x>", 40) + link, "href=A"},
      {"text below a formatting element on a shallow stack",
       cell + repeat("<div>", 10) + "<b>" + std::string(100000, 'x') + link, "href=A"},
  };
  for (const Case& c : cases) {
    const auto result = lr::find_first_canonical_link(c.html);
    if (c.expected != nullptr) {
      EXPECT_EQ(describe(result), c.expected) << c.name;
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind, lr::ResolverErrorKind::Parse) << c.name;
    EXPECT_NE(result.error().detail.find(std::to_string(lr::kParseWalkStepsPerByte) + " per byte of the page"),
              std::string::npos)
        << c.name << ": " << result.error().detail;
  }
}

// Runs of plain text in the tokenizer's data state become one character; tags,
// comments, doctypes and character references stay as they are, and so does all that
// follows a start tag after which the tokenizer's state depends on the tree.
TEST(ShortenTextForParse, ShortensOnlyPlainTextInTheDataState) {
  using namespace std::string_literals;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"abc", "a"},
      {"<p>hello world</p>", "<p>h w</p>"},
      {"tab\tand\nnewline\r\nNUL\0x"s, "t\ta\nn\r\nN\0x"s},
      {"x<<<<<<y<b>z", "x<y<b>z"},  // "<y<b>" is a tag
      {"x<<<<< <b>z", "x <b>z"},
      {"<< <a>", "< <a>"},
      {"a <", "a <"},
      {"caf\xc3\xa9s", "c\xc3\xa9s"},
      // After a "&", the whole run stays: it may be a reference's name or number.
      {"x&amp;yyy &#0000065;zz &notit;ww &#x41qq", "x&amp;yyy &#0000065;zz &notit;ww &#x41qq"},
      {"<a title='x>yyy' href=\"q>rrr\">sss", "<a title='x>yyy' href=\"q>rrr\">s"},
      {"<!-- ccc > ddd -->eee<!--->fff<!-->ggg", "<!-- ccc > ddd -->e<!--->f<!-->g"},
      {"<!DOCTYPE html PUBLIC \"aaa>bbb\"ccc", "<!DOCTYPE html PUBLIC \"aaa>b"},
      {"<?xx yy>zz</3 ww>vv</>uu</b cc=\"d>ee\">ff", "<?xx yy>z</3 ww>v</>u</b cc=\"d>ee\">f"},
      {"aaa<title>bbb</title>ccc", "a<title>bbb</title>ccc"},
      {"aaa<svg>bbb<g>ccc</g></svg>ddd", "a<svg>b<g>c</g></svg>d"},
      {"aaa<svg><![CDATA[bbb]]>ccc", "a<svg><![CDATA[bbb]]>ccc"},
      {"aaa<![CDATA[bbb]]>ccc", "a<![CDATA[bbb]]>ccc"},
      {"aaa<![cdata[bbb]]>ccc", "a<![cdata[bbb]]>c"},
      {"aaa<SCRIPT>bbb", "a<SCRIPT>bbb"},
      {"aaa<scripts>bbb", "a<scripts>b"},
      {"aaa<a href='bbb", "a<a href='bbb"},
      {"aaa<!--bbb", "a<!--bbb"},
  };
  for (const auto& [text, shortened] : cases) {
    EXPECT_EQ(lr::shorten_text_for_parse(text), shortened) << testing::PrintToString(text);
  }
}

// The census counts what the tokenizer can meet from every "<" and a letter, tags
// inside quoted values and unfinished tags included.
TEST(MarkupCensus, BoundsTagsAndAttributes) {
  struct Case {
    std::string html;
    std::size_t tags, most, total, end_tags;
  };
  const std::vector<Case> cases = {
      {"", 0, 0, 0, 0},
      {"text < 3 <!-- c --> </p>", 0, 0, 0, 1},
      {"<a b c=d e='f'g/h>", 1, 5, 5, 0},
      {"<a b=\"<i j k l>\" m>", 2, 3, 5, 0},
      {"<a b\n", 1, 1, 1, 0},
      {"<x a a a><y b>", 2, 3, 4, 0},
      {"<a x='<b c d e>' f>", 2, 3, 5, 0},
      {"</a></ b></1></><a title='</b>'></Z", 1, 1, 1, 3},
  };
  for (const Case& c : cases) {
    const lr::MarkupCensus census = lr::take_markup_census(c.html);
    EXPECT_EQ(census.possible_start_tags, c.tags) << c.html;
    EXPECT_EQ(census.possible_end_tags, c.end_tags) << c.html;
    EXPECT_EQ(census.most_attributes_in_a_tag, c.most) << c.html;
    EXPECT_EQ(census.possible_attributes, c.total) << c.html;
  }
  // Possible formatting elements, by the name their tag may have.
  const std::vector<std::pair<std::string, std::size_t>> formatting = {
      {"<b>", 1},
      {"<B x>", 1},
      {"<strong/>", 1},
      {"<strike\t", 1},
      {"<nobr", 1},
      {"<bdi>", 0},
      {"<strongest>", 0},
      {"<a<b>", 1},
      {"<p><tt><u>", 2},
      {std::string("<b\0>", 4), 0},
      {"<i title='<em>'>", 2},
  };
  for (const auto& [html, count] : formatting) {
    EXPECT_EQ(lr::take_markup_census(html).possible_formatting_tags, count) << testing::PrintToString(html);
  }
}

TEST(FirstCanonicalLink, FindsTheHeadLinkOfALargeRealisticPage) {
  const std::string page = solvane::bench::generate_video_page();
  const std::string expected = "href=https://www.youtube.com/watch?v=" + std::string(solvane::bench::kFixtureVideoId);
  EXPECT_EQ(describe(lr::find_first_canonical_link(page)), expected);
  EXPECT_EQ(describe(lr::first_canonical_link_full_parse(page)), expected);
}

// ---------------------------------------------------------------------------------
// Channel ID

constexpr std::string_view kIdA = "UCaaaaaaaaaaaaaaaaaaaaaa";
constexpr std::string_view kIdB = "UCbbbbbbbbbbbbbbbbbbbbbb";

std::string json_id(std::string_view id) { return "\"channelId\":\"" + std::string(id) + "\""; }

TEST(ExtractChannelId, ReadsTheCanonicalLinkThenTheJson) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> expected;
  };
  const std::string a(kIdA);
  const std::string b(kIdB);
  const std::vector<Case> cases = {
      {"canonical channel link wins over earlier JSON",
       "<html><head><script>var d={" + json_id(kIdB) +
           "}</script><link rel=canonical href=\"https://www.youtube.com/channel/" + a + "\"></head></html>",
       a},
      {"canonical link of a video page: the JSON decides",
       "<head><link rel=canonical href=\"https://www.youtube.com/watch?v=abcdefghijk\"></head><script>x={" +
           json_id(kIdA) + "," + json_id(kIdB) + "}</script>",
       a},
      {"23 word characters after /channel/: the first 24 characters",
       "<link rel=canonical href=\"https://www.youtube.com/channel/" + a + "xyz\">", a},
      {"second canonical link is never read",
       "<link rel=canonical href=\"https://www.youtube.com/@x\"><link rel=canonical href=\"/channel/" + b + "\">",
       std::nullopt},
      {"second canonical link is never read, the JSON decides",
       "<link rel=canonical href=\"https://www.youtube.com/@x\"><link rel=canonical href=\"/channel/" + b + "\">" +
           json_id(kIdA),
       a},
      {"canonical link without href: the JSON decides", "<link rel=canonical>" + json_id(kIdB), b},
      {"channel path outside a canonical link does not count",
       "<link rel=alternate href=\"/channel/" + a + "\"><a href=\"/channel/" + a + "\">x</a>", std::nullopt},
      {"JSON with spaces or a short ID does not count",
       "{\"channelId\": \"" + a + "\", \"channelId\":\"UCshort\", \"externalChannelId\":\"" + b + "\"}", std::nullopt},
      {"JSON ID of non-Latin word characters",
       json_id("UC\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436"
               "\u0436\u0436\u0436\u0436\u0436\u0436"),
       "UC\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436"
       "\u0436\u0436\u0436\u0436"},
      {"a near miss in the JSON before the match: the match counts",
       "{\"channelId\":\"UCshort\",\"channelId\":\"" + a + "-\"," + json_id(kIdB) + "}", b},
      {"neither source", "<html><head><title>x</title></head><body>nothing</body></html>", std::nullopt},
      {"channel link in an SVG canonical link", "<body><svg><link rel=canonical href=\"/channel/" + a + "\"></svg>", a},
  };
  for (const Case& c : cases) EXPECT_EQ(lr::extract_channel_id(c.body), c.expected) << c.name;
}

// Pages read as received give the answer of their decoded text: ill-formed bytes
// dropped into markup, attribute values, IDs and the JSON never make the two differ.
TEST(ExtractChannelId, RawBytesAnswerAsTheirDecodedText) {
  solvane::bench::FixtureRandom random(7);
  const std::string a(kIdA);
  const std::string b(kIdB);
  const std::vector<std::string> pages = {
      "<html><head><link rel=canonical href=\"https://www.youtube.com/channel/" + a + "\"></head><body>" +
          json_id(kIdB) + "</body>",
      "<head><link rel=canonical href=\"https://www.youtube.com/watch?v=abcdefghijk\"></head><script>x={" +
          json_id(kIdA) + "}</script>",
      "<body><p>text</p><link rel=\"canonical\" href='/channel/" + b + "'>" + json_id(kIdA),
      "{\"channelId\":\"UCshort\"," + json_id(kIdB) + "}",
  };
  const char bad[] = {'\xFF', '\xC3', '\xE2', '\x82', '\xF0', '\x80', '\xED'};
  for (const std::string& page : pages) {
    for (int round = 0; round < 300; ++round) {
      std::string raw = page;
      const std::size_t count = 1 + random.below(3);
      for (std::size_t k = 0; k < count; ++k) {
        raw.insert(random.below(raw.size() + 1), 1, bad[random.below(sizeof bad)]);
      }
      ASSERT_EQ(lr::extract_channel_id(raw), lr::extract_channel_id(solvane::text::decode_utf8_lossy(raw)))
          << testing::PrintToString(raw);
    }
  }
}

TEST(ExtractChannelId, ReadsTheValidPartsOfABodyWithInvalidUtf8) {
  const std::string raw = "<html>\xFF\xC3<body>\xE2\x82 {" + json_id(kIdA) + "}\x80</body></html>";
  EXPECT_EQ(lr::extract_channel_id(solvane::text::decode_utf8_lossy(raw)), std::string(kIdA));
  EXPECT_EQ(lr::extract_channel_id(raw), std::string(kIdA)) << "undecoded body";
  const std::string link = "<link rel=canonical href=\"/channel/" + std::string(kIdB) + "\xFF\">";
  EXPECT_EQ(lr::extract_channel_id(link), std::string(kIdB)) << "undecoded canonical link";
}

TEST(ExtractChannelId, ReadsTheJsonOfALargeRealisticPage) {
  EXPECT_EQ(lr::extract_channel_id(solvane::bench::generate_video_page()),
            std::string(solvane::bench::kFixtureChannelId));
}

}  // namespace
