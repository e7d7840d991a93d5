/* No download identification: every field of the version block stays as the
 * branding file set it (empty by default). */
