"""Identity-provider fakes for the sign-on tests: ID tokens minted with hmac (HS256) and
`cryptography` (RS256, ES256), a small OpenID Connect provider on 127.0.0.1 (discovery and
token endpoint), and SAML responses signed with xmlsec1 or signxml over a certificate made
per run."""

import base64
import datetime
import hashlib
import hmac
import http.server
import json
import os
import subprocess
import tempfile
import threading
import time
import urllib.parse

import signxml
from lxml import etree

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa, utils
from cryptography.x509.oid import NameOID

CLIENT_ID = "client-1"
CLIENT_SECRET = "client-secret-of-thirty-two-bytes!"
ISSUER = "https://idp.example"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def claims(nonce=None, **extra):
    now = int(time.time())
    body = {"iss": ISSUER, "sub": "user-1", "aud": CLIENT_ID, "exp": now + 600, "iat": now,
            "email": "alice@example.com", "name": "Alice", "groups": ["admins", "ops"], **extra}
    if nonce is not None:
        body["nonce"] = nonce
    return body


def hs256_token(body, secret=CLIENT_SECRET):
    signing_input = b64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode()) + "." + b64url(
        json.dumps(body).encode())
    mac = hmac.new(secret.encode(), signing_input.encode(), hashlib.sha256).digest()
    return signing_input + "." + b64url(mac)


class AsymmetricKey:
    """An RS256 or ES256 signing key with its JWK."""

    def __init__(self, alg, kid):
        self.alg, self.kid = alg, kid
        self.key = rsa.generate_private_key(65537, 2048) if alg == "RS256" else ec.generate_private_key(
            ec.SECP256R1())

    def jwk(self):
        public = self.key.public_key().public_numbers()
        if self.alg == "RS256":
            def num(n):
                return b64url(n.to_bytes((n.bit_length() + 7) // 8, "big"))
            return {"kty": "RSA", "kid": self.kid, "use": "sig", "alg": "RS256", "n": num(public.n),
                    "e": num(public.e)}
        return {"kty": "EC", "kid": self.kid, "use": "sig", "alg": "ES256", "crv": "P-256",
                "x": b64url(public.x.to_bytes(32, "big")), "y": b64url(public.y.to_bytes(32, "big"))}

    def token(self, body):
        header = {"alg": self.alg, "typ": "JWT", "kid": self.kid}
        signing_input = (b64url(json.dumps(header).encode()) + "." + b64url(json.dumps(body).encode())).encode()
        if self.alg == "RS256":
            signature = self.key.sign(signing_input, padding.PKCS1v15(), hashes.SHA256())
        else:
            r, s = utils.decode_dss_signature(self.key.sign(signing_input, ec.ECDSA(hashes.SHA256())))
            signature = r.to_bytes(32, "big") + s.to_bytes(32, "big")
        return signing_input.decode() + "." + b64url(signature)


def jwks_text(*keys):
    return json.dumps({"keys": [k.jwk() for k in keys]})


def token_response(id_token, state=None, **extra):
    body = {"access_token": "at-1", "token_type": "Bearer", "id_token": id_token, "expires_in": 3600, **extra}
    if state is not None:
        body["state"] = state
    return json.dumps(body)


class FakeIdentityProvider:
    """Discovery and token endpoint on 127.0.0.1. The token endpoint records every form it
    gets and answers with the next queued reply (an ID token minted by the test)."""

    def __init__(self):
        self.forms, self.replies = [], []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length", 0))
                outer.forms.append(dict(urllib.parse.parse_qsl(self.rfile.read(length).decode())))
                status, body = outer.replies.pop(0) if outer.replies else (500, "{}")
                data = body.encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def discovery(self, **extra):
        return {"issuer": ISSUER, "authorization_endpoint": self.base + "/authorize",
                "token_endpoint": self.base + "/token", "jwks_uri": self.base + "/jwks",
                "end_session_endpoint": self.base + "/logout",
                "id_token_signing_alg_values_supported": ["HS256", "RS256", "ES256"], **extra}

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def oidc_config(**extra):
    return {"protocol": "oidc", "provider_name": "okta", "client_id": CLIENT_ID, "client_secret": CLIENT_SECRET,
            "redirect_uri": "https://app.example/cb", "issuer": ISSUER,
            "attribute_mapping": {"user_id": "sub", "email": "email", "name": "name", "roles": "groups"}, **extra}


# ---- SAML

SP_ENTITY = "https://sp.example/"
ACS = "https://sp.example/acs"


class SamlIdentity:
    """A self-signed RSA certificate and its key, as an identity provider holds them."""

    def __init__(self):
        self.key = rsa.generate_private_key(65537, 2048)
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "idp.test")])
        now = datetime.datetime.now(datetime.timezone.utc)
        cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(self.key.public_key())
                .serial_number(1).not_valid_before(now - datetime.timedelta(hours=1))
                .not_valid_after(now + datetime.timedelta(days=1)).sign(self.key, hashes.SHA256()))
        self.cert_pem = cert.public_bytes(serialization.Encoding.PEM).decode()
        self.key_pem = self.key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                              serialization.NoEncryption()).decode()


def saml_time(offset):
    t = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0) + datetime.timedelta(seconds=offset)
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


SUCCESS = "urn:oasis:names:tc:SAML:2.0:status:Success"
AUDIENCE_RESTRICTION = f"<saml:AudienceRestriction><saml:Audience>{SP_ENTITY}</saml:Audience></saml:AudienceRestriction>"


EMAIL_FORMAT = "urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress"
TRANSIENT_FORMAT = "urn:oasis:names:tc:SAML:2.0:nameid-format:transient"


def saml_response_template(name_id="alice@example.com", response_id="_resp-1", attributes=None, in_response_to=None,
                           status=SUCCESS, conditions=AUDIENCE_RESTRICTION, assertion_id="_assert-1", recipient=ACS,
                           confirmation_lifetime=300, confirmation_answers=True, name_id_format=EMAIL_FORMAT,
                           session_index="_session-7"):
    """A response answering the request `in_response_to` (unsolicited when None), on the
    response and, unless `confirmation_answers` is False, on the bearer confirmation too.
    `conditions` is the content of saml:Conditions, or None for an assertion without
    Conditions; `recipient` and `confirmation_lifetime` (seconds from now) those of the bearer
    SubjectConfirmationData, None to leave the attribute out."""
    attributes = attributes or {"email": ["alice@example.com"], "groups": ["admins", "ops"]}
    answers = f' InResponseTo="{in_response_to}"' if in_response_to else ""
    confirmation_answers = answers if confirmation_answers else ""
    confirmation = (f' Recipient="{recipient}"' if recipient is not None else "") + (
        f' NotOnOrAfter="{saml_time(confirmation_lifetime)}"' if confirmation_lifetime is not None else "")
    conditions_xml = "" if conditions is None else (
        f'<saml:Conditions NotBefore="{saml_time(-60)}" NotOnOrAfter="{saml_time(300)}">{conditions}</saml:Conditions>')
    session = f' SessionIndex="{session_index}"' if session_index else ""
    attribute_xml = "".join(
        f'<saml:Attribute Name="{n}">' + "".join(f"<saml:AttributeValue>{v}</saml:AttributeValue>" for v in vs)
        + "</saml:Attribute>" for n, vs in attributes.items())
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<samlp:Response xmlns:samlp="urn:oasis:names:tc:SAML:2.0:protocol" ID="{response_id}" Version="2.0" IssueInstant="{saml_time(0)}" Destination="{ACS}"{answers}>
  <saml:Issuer xmlns:saml="urn:oasis:names:tc:SAML:2.0:assertion">https://idp.example/</saml:Issuer>
  <samlp:Status><samlp:StatusCode Value="{status}"/></samlp:Status>
  <saml:Assertion xmlns:saml="urn:oasis:names:tc:SAML:2.0:assertion" ID="{assertion_id}" Version="2.0" IssueInstant="{saml_time(0)}">
    <saml:Issuer>https://idp.example/</saml:Issuer>
    <ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#">
      <ds:SignedInfo>
        <ds:CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>
        <ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>
        <ds:Reference URI="#{assertion_id}">
          <ds:Transforms>
            <ds:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>
            <ds:Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>
          </ds:Transforms>
          <ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/>
          <ds:DigestValue></ds:DigestValue>
        </ds:Reference>
      </ds:SignedInfo>
      <ds:SignatureValue></ds:SignatureValue>
    </ds:Signature>
    <saml:Subject>
      <saml:NameID Format="{name_id_format}">{name_id}</saml:NameID>
      <saml:SubjectConfirmation Method="urn:oasis:names:tc:SAML:2.0:cm:bearer">
        <saml:SubjectConfirmationData{confirmation}{confirmation_answers}/>
      </saml:SubjectConfirmation>
    </saml:Subject>
    {conditions_xml}
    <saml:AuthnStatement AuthnInstant="2024-01-01T00:00:00Z"{session}/>
    <saml:AttributeStatement>{attribute_xml}</saml:AttributeStatement>
  </saml:Assertion>
</samlp:Response>
"""


def xmlsec_sign(template, identity):
    with tempfile.TemporaryDirectory() as tmp:
        source, key, out = (os.path.join(tmp, n) for n in ("in.xml", "key.pem", "out.xml"))
        with open(source, "w") as f:
            f.write(template)
        with open(key, "w") as f:
            f.write(identity.key_pem)
        subprocess.run(["xmlsec1", "--sign", "--privkey-pem", key, "--id-attr:ID",
                        "urn:oasis:names:tc:SAML:2.0:assertion:Assertion", "--output", out, source],
                       check=True, capture_output=True)
        with open(out) as f:
            return f.read()


def signxml_sign(template, identity):
    """The response with its assertion signed by signxml as an identity provider signs it:
    enveloped, exclusive canonicalization, RSA-SHA256, the signature in the assertion."""
    root = etree.fromstring(template.encode())
    ns = {"saml": "urn:oasis:names:tc:SAML:2.0:assertion", "ds": "http://www.w3.org/2000/09/xmldsig#"}
    assertion = root.find("saml:Assertion", ns)
    old = assertion.find("ds:Signature", ns)
    placeholder = etree.Element("{http://www.w3.org/2000/09/xmldsig#}Signature", Id="placeholder")
    assertion.replace(old, placeholder)
    signer = signxml.XMLSigner(c14n_algorithm="http://www.w3.org/2001/10/xml-exc-c14n#")
    signed = signer.sign(root, key=identity.key_pem, cert=identity.cert_pem,
                         reference_uri="#" + assertion.get("ID"))
    return etree.tostring(signed, xml_declaration=True, encoding="UTF-8").decode()


def signxml_sign_response(template, identity):
    """The response signed twice, as identity providers that sign both do: its assertion as
    `signxml_sign` signs it, then the whole response, the signature after its Issuer."""
    root = etree.fromstring(signxml_sign(template, identity).encode())
    root.insert(1, etree.Element("{http://www.w3.org/2000/09/xmldsig#}Signature", Id="placeholder"))
    signer = signxml.XMLSigner(c14n_algorithm="http://www.w3.org/2001/10/xml-exc-c14n#")
    signed = signer.sign(root, key=identity.key_pem, cert=identity.cert_pem, reference_uri="#" + root.get("ID"))
    return etree.tostring(signed, xml_declaration=True, encoding="UTF-8").decode()


def set_response_attribute(signed, name, value):
    """The signed document with an attribute of the samlp:Response written afterwards, as
    whoever holds the document can write it: outside the assertion's signature."""
    root = etree.fromstring(signed.encode())
    root.set(name, value)
    return etree.tostring(root, xml_declaration=True, encoding="UTF-8").decode()


def saml_config(identity, **extra):
    return {"protocol": "saml", "provider_name": "adfs", "client_id": SP_ENTITY, "redirect_uri": ACS,
            "metadata_url": "https://idp.example/sso", "idp_certificate_pem": identity.cert_pem,
            "attribute_mapping": {"user_id": "nameId", "email": "email", "roles": "groups"}, **extra}
