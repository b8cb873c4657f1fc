#!/usr/bin/python3
"""Independent JSON-web-token peer for the tests of utils/jwt.h, on PyJWT.

  jwt_peer.py sign KEY.pem PAYLOAD_JSON [HEADER_JSON]  prints an RS256 token
  jwt_peer.py verify PUB.pem TOKEN                     prints the payload as
                                                       JSON, exit 1 when the
                                                       signature is refused
"""
import json
import sys

import jwt


def main(argv):
    if len(argv) >= 4 and argv[1] == "sign":
        with open(argv[2], "rb") as f:
            key = f.read()
        headers = json.loads(argv[4]) if len(argv) > 4 else None
        print(jwt.encode(json.loads(argv[3]), key, algorithm="RS256", headers=headers))
        return 0
    if len(argv) == 4 and argv[1] == "verify":
        with open(argv[2], "rb") as f:
            key = f.read()
        try:
            payload = jwt.decode(argv[3], key, algorithms=["RS256"],
                                 options={"verify_exp": False, "verify_iat": False,
                                          "verify_nbf": False, "verify_aud": False})
        except jwt.PyJWTError as error:
            print("refused:", error)
            return 1
        print(json.dumps(payload, sort_keys=True))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
