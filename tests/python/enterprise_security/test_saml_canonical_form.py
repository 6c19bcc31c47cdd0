"""The canonical form a SAML assertion's digest is taken over, judged against signxml as the
identity provider: content signxml signs (processing instructions, CDATA, xml: attributes
among namespaced ones, attribute references, comments) signs a user in, and every change
made after signing is judged as signxml's own verifier judges it: an added processing
instruction breaks the signature, an added comment does not, a change outside the
assertion is no part of it."""

import pytest
import signxml
from lxml import etree

import sso_support as idp
from verided import SSOProvider

NS = {"saml": "urn:oasis:names:tc:SAML:2.0:assertion", "samlp": "urn:oasis:names:tc:SAML:2.0:protocol"}
DIGEST_MISMATCH = ("SSO callback failed: SSO authentication failed: SAML signature verification failed: reference "
                   "digest mismatch (assertion content was altered after signing)")


@pytest.fixture(scope="module")
def identity():
    return idp.SamlIdentity()


def signed_with(identity, note, email="alice@example.com"):
    attributes = {"email": [email], "note": [note]}
    return idp.signxml_sign(idp.saml_response_template(attributes=attributes), identity)


def sign_in(identity, document):
    """Our verdict: the user signed in, or the refusal's text."""
    provider = SSOProvider(idp.saml_config(identity, allow_idp_initiated_login=True))
    try:
        return provider.handle_callback(document)["user"]
    except RuntimeError as refused:
        return str(refused)


def signxml_accepts(identity, document):
    try:
        signxml.XMLVerifier().verify(document.encode(), x509_cert=identity.cert_pem, id_attribute="ID")
        return True
    except signxml.exceptions.InvalidSignature:
        return False


SIGNED_CONTENT = [
    ("instruction", "a<?pi note?>b"),
    ("instruction without data", "<?pi?>x"),
    ("instruction data with spaces", "<?pi   lead  trail  ?>x"),
    ("instruction in an element", "<x:e xmlns:x='urn:x'><?x-y a='1' ?></x:e>"),
    ("CDATA", "<![CDATA[<b> & ]]>"),
    ("xml:lang after unprefixed attributes", "<x:e xmlns:x='urn:x' z='1' xml:lang='en' b='2'/>"),
    ("xml:lang between namespaces",
     "<x:e xmlns:x='urn:x' xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xsi:type='t' xml:lang='en' "
     "x:b='1' c='2'/>"),
    ("xml namespace declared", "<e xmlns:xml='http://www.w3.org/XML/1998/namespace' xml:space='preserve'/>"),
    ("attribute references and literal white space", "<e v='a&#9;b&#10;c&#13;d' w='x\ty\nz'/>"),
    ("default namespace undeclared", "<e xmlns='urn:d'><f xmlns=''/></e>"),
    ("comment", "a<!-- c -->b"),
    ("entities", "&amp;&lt;&gt;&quot;&apos;"),
    ("white space XML does not trim", "\u00a0x\u3000"),
]


@pytest.mark.parametrize("note", [n for _, n in SIGNED_CONTENT], ids=[i for i, _ in SIGNED_CONTENT])
def test_content_signxml_signs_signs_a_user_in(identity, note):
    document = signed_with(identity, note)
    assert signxml_accepts(identity, document)
    assert sign_in(identity, document)["user_id"] == "alice@example.com"


def test_an_instruction_in_signed_text_is_no_part_of_the_value(identity):
    document = signed_with(identity, "n", email="alice@example.com<?pi x?>")
    assert sign_in(identity, document)["email"] == "alice@example.com"


def test_white_space_other_than_xmls_stays_in_a_signed_value(identity):
    document = idp.signxml_sign(idp.saml_response_template(name_id="bob@example.com\u00a0"), identity)
    assert sign_in(identity, document)["user_id"] == "bob@example.com\u00a0"


def insert_pi(path, index=None):
    def change(root):
        target = root.find(path, NS)
        pi = etree.ProcessingInstruction("evil", "x")
        target.append(pi) if index is None else target.insert(index, pi)
    return change


def insert_comment(path):
    def change(root):
        root.find(path, NS).append(etree.Comment(" added "))
    return change


def pi_inside_name_id(root):
    name_id = root.find(".//saml:NameID", NS)
    text = name_id.text
    name_id.text = text[:5]
    pi = etree.ProcessingInstruction("evil")
    pi.tail = text[5:]
    name_id.append(pi)


TAMPERS = [
    ("instruction in an attribute value", insert_pi(".//saml:AttributeValue"), False),
    ("instruction first in the assertion", insert_pi("saml:Assertion", 0), False),
    ("instruction inside the NameID text", pi_inside_name_id, False),
    ("instruction at the end of the subject", insert_pi(".//saml:Subject"), False),
    ("comment in an attribute value", insert_comment(".//saml:AttributeValue"), True),
    ("comment in the subject", insert_comment(".//saml:Subject"), True),
    ("instruction outside the assertion", insert_pi("samlp:Status"), True),
]


@pytest.mark.parametrize("change,accepted", [(c, a) for _, c, a in TAMPERS], ids=[i for i, _, _ in TAMPERS])
def test_changes_after_signing_are_judged_as_signxml_judges_them(identity, change, accepted):
    root = etree.fromstring(signed_with(identity, "n").encode())
    change(root)
    document = etree.tostring(root, xml_declaration=True, encoding="UTF-8").decode()
    assert signxml_accepts(identity, document) is accepted
    verdict = sign_in(identity, document)
    if accepted:
        assert verdict["user_id"] == "alice@example.com"
    else:
        assert verdict == DIGEST_MISMATCH


@pytest.mark.parametrize("algorithm", [
    "http://www.w3.org/2001/10/xml-exc-c14n#WithComments",
    "http://www.w3.org/TR/2001/REC-xml-c14n-20010315",
    "http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments",
    "http://www.w3.org/2006/12/xml-c14n11",
])
def test_other_canonical_forms_are_refused_by_name(identity, algorithm):
    """Only exclusive canonicalization without comments is read; a signature made with
    another form is refused naming it, never judged by the wrong rules."""
    root = etree.fromstring(idp.saml_response_template().encode())
    assertion = root.find("saml:Assertion", NS)
    old = assertion.find("{http://www.w3.org/2000/09/xmldsig#}Signature")
    assertion.replace(old, etree.Element("{http://www.w3.org/2000/09/xmldsig#}Signature", Id="placeholder"))
    signed = signxml.XMLSigner(c14n_algorithm=algorithm).sign(root, key=identity.key_pem, cert=identity.cert_pem,
                                                              reference_uri="#" + assertion.get("ID"))
    document = etree.tostring(signed, xml_declaration=True, encoding="UTF-8").decode()
    assert signxml_accepts(identity, document)
    assert sign_in(identity, document) == (
        "SSO callback failed: SSO authentication failed: SAML signature verification failed: disallowed algorithm: "
        f"CanonicalizationMethod {algorithm}")
