"""Python companions of the Velder server application: the ASGI wrapper
(`verided.velder.asgi`) and the helpers the native typed handlers import."""
